#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace vantrel::testing {

struct ZipEntry {
    std::string name;
    qint64 size = 0; // as the entry's header gives it
    QByteArray data;
};

// The entries of a ZIP file in their order, read with libarchive (the test links
// LibArchive::LibArchive); a file or entry it cannot read fails the test.
inline std::vector<ZipEntry> readZipEntries(const QString& path)
{
    std::vector<ZipEntry> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    EXPECT_EQ(archive_read_open_filename(a, path.toLocal8Bit().constData(), 1 << 16), ARCHIVE_OK)
        << path.toStdString() << ": " << archive_error_string(a);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        ZipEntry e {archive_entry_pathname_utf8(entry), archive_entry_size(entry), {}};
        char buffer[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            e.data.append(buffer, qsizetype(n));
        EXPECT_GE(n, 0) << archive_error_string(a);
        entries.push_back(std::move(e));
    }
    archive_read_free(a);
    return entries;
}

} // namespace vantrel::testing
