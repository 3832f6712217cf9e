#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// QString goes into JSON as its UTF-8 text and comes back from a JSON string.
namespace nlohmann {
template <>
struct adl_serializer<QString> {
    template <typename Json>
    static void to_json(Json& j, const QString& s) { j = s.toStdString(); }
    template <typename Json>
    static void from_json(const Json& j, QString& s) { s = QString::fromStdString(j.template get<std::string>()); }
};
} // namespace nlohmann
