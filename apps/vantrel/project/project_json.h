#pragma once

#include "project/project.h"

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantrel::project {

inline constexpr std::string_view kProjectFormat = "vesk-vantrel-project";
inline constexpr int kProjectVersion = 1;

// The project of a decoded file. Fails with ProjectFileError carrying the message for the user:
// a foreign file, a newer version, a damaged file, or a date that does not read.
Project projectFromJson(const nlohmann::ordered_json& json);

// The text of the project file in the layout of nlohmann's dump(1), written straight from the
// model without building the JSON tree; numbers in their shortest form that reads back to the
// same double. Fails with ProjectFileError when a time or a pad is not a finite number (JSON
// cannot carry it) or a date would not read back.
std::string encodeProjectText(const Project& project);

// The project in the bytes of a project file: strict UTF-8, then JSON, then projectFromJson.
// fileName (the project file's name) goes into the message for text that is not JSON. The
// phrases, clips and cuts are read one by one while the text is parsed, never as a whole tree.
Project decodeProjectText(std::string_view bytes, const QString& fileName);

// Reads and decodes the project file at path, then mends what the model's rules forbid and a
// file can still hold, without losing anything it holds: a repeated phrase id or clip key (also
// one repeated in the six characters of the clip files' names) is replaced, a relative video path
// is taken from the file's folder, a pad below 0 or past a day gives way to the default, a phrase
// time that is not a number or below 0 is moved to the phrase's other time or 0, and a phrase
// that ends before it starts is turned round. It is mended the same way at every reading, logged,
// and written by the next save. Fails with ProjectFileError.
Project readProjectFile(const QString& path);

// Far more than the project of the longest video takes.
inline constexpr qint64 kLargestProjectFile = qint64(256) << 20;

// The length of UTF-8 text in UTF-16 code units.
qsizetype utf16Length(std::string_view utf8);

namespace Internal {
// A finite double as the project file writes it: "12.0", "0.25", "1e-05", "-0.0".
void appendJsonNumber(std::string& out, double value);

// One text member of the "video" object of a project file, read from its bytes without building
// their tree (a long project's would take many times the file).
struct VideoMemberLook {
    enum class Kind { unreadable, foreign, project };
    Kind kind = Kind::unreadable; // not JSON or nested too deep; JSON but not a project file; a project file
    std::optional<QString> member; // none when "video" is no object or holds no such text
    // Of a project file that does not read: that text as it stood before the damage, if it did.
    std::optional<QString> memberBeforeDamage;
};
VideoMemberLook lookAtVideoMember(std::string_view bytes, const char* member);
} // namespace Internal

} // namespace vantrel::project
