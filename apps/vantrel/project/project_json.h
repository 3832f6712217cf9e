#pragma once

#include "project/project.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantrel::project {

inline constexpr std::string_view kProjectFormat = "vesk-vantrel-project";
inline constexpr int kProjectVersion = 1;

// The members of the project file in their order. Fails with ProjectFileError when a time or a
// pad is not a finite number (JSON cannot carry it).
nlohmann::ordered_json projectToJson(const Project& project);

// The project of a decoded file. Fails with ProjectFileError carrying the message for the user:
// a foreign file, a newer version, a damaged file, or a date that does not read.
Project projectFromJson(const nlohmann::ordered_json& json);

// The text of the project file: the same bytes as projectToJson(project).dump(1), written
// straight from the model without building the JSON tree.
std::string encodeProjectText(const Project& project);

// The project in the bytes of a project file: strict UTF-8, then JSON, then projectFromJson.
// fileName (the project file's name) goes into the message for text that is not JSON.
Project decodeProjectText(std::string_view bytes, const QString& fileName);

// Reads and decodes the project file at path. Fails with ProjectFileError.
Project readProjectFile(const QString& path);

// The length of UTF-8 text in UTF-16 code units.
qsizetype utf16Length(std::string_view utf8);

} // namespace vantrel::project
