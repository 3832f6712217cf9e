#pragma once

#include "output/package_input.h"
#include "output/package_result.h"

#include <QException>
#include <QFuture>
#include <QString>

namespace vantrel::output {

// A package that could not be written; the text is final Russian with the system's reason in
// Russian, the detail (for the log) the system's own text and code, when there is one.
class PackageError : public QException
{
public:
    explicit PackageError(QString text, QString detail = {})
        : m_text(std::move(text)), m_detail(std::move(detail)), m_utf8(m_text.toUtf8())
    {
    }
    const QString& text() const { return m_text; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_utf8.constData(); }
    void raise() const override { throw *this; }
    PackageError* clone() const override { return new PackageError(*this); }

private:
    QString m_text;
    QString m_detail;
    QByteArray m_utf8;
};

// SHA-256 of the file, read in 1 MiB chunks, as 64 lower-case hex digits. Throws PackageError.
QString fileSha256Hex(const QString& path);

// Hashes the clips, builds and checks the manifest and writes the archive through "<target>.part",
// moved over the target once complete; a failed write removes the part file. Throws PackageError.
PackageResult writeIntakePackage(const PackageInput& input);

// writeIntakePackage on a worker thread; the future carries its PackageError.
QFuture<PackageResult> writePackageInBackground(PackageInput input);

} // namespace vantrel::output
