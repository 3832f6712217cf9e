// The heap a project file's reading takes at its peak, against the size of the file. Every
// operator new of this program is counted (Qt's texts come from malloc and are not).
#include "project/project_json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_current {0};
std::atomic<long long> g_peak {0};

// Each block carries its size in front of it, so that a delete without one knows it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

} // namespace

void* operator new(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const long long now = g_current.fetch_add((long long)size) + (long long)size;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    g_current.fetch_sub((long long)*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace vantrel::project {
namespace {

// A long project as the program writes it: phrases of a lecture, clips of five, half of them cut.
std::string longProjectText()
{
    PhraseList phrases;
    for (int i = 1; i <= 20000; ++i)
        phrases.push_back(makePhrase({i, i * 3.0, i * 3.0 + 2.5,
                                      QStringLiteral("сегодня мы поговорим о весне и о работе, фраза %1").arg(i),
                                      i % 10 == 0 ? std::optional<QString>(QStringLiteral("Исходный текст")) : std::nullopt}));
    ClipRecordList clips;
    CutMap cuts;
    for (int c = 0; c < 4000; ++c) {
        const QString key = newClipKey();
        clips.push_back(makeClipRecord({key, {c * 5 + 1, c * 5 + 2, c * 5 + 3, c * 5 + 4, c * 5 + 5}, std::nullopt,
                                        std::nullopt}));
        if (c % 2 == 0)
            cuts.set(key, CutRecord {QStringLiteral("Лекция_00-00-00_") + key.left(6) + QStringLiteral(".mp4"), c * 15.0,
                                     c * 15.0 + 7.35, CutMode::exact, QStringLiteral("libx264"), 1,
                                     QStringLiteral("сегодня мы поговорим"), 1234567, LocalDateTime(2026, 3, 1, 10, 0, 0)});
    }
    VideoRef video {QStringLiteral("/v/Лекция.mp4"), 4000000000LL, LocalDateTime(2026, 3, 1, 9, 0, 0),
                    QStringLiteral("0123456789abcdef")};
    return encodeProjectText(Project(video, AudioRef {1, 1},
                                     {.phrases = std::move(phrases),
                                      .clips = std::move(clips),
                                      .cuts = std::move(cuts),
                                      .created = LocalDateTime(2026, 3, 1, 9, 0, 0)}));
}

// The tree of a long list takes several times its text: the lists are read without it.
TEST(ProjectReadMemory, APeakOfLessThanTheFileBesideWhatTheProjectHolds)
{
    const std::string text = longProjectText();
    const long long before = g_current.load();
    g_peak.store(before);
    std::optional<Project> project = decodeProjectText(text, QStringLiteral("long.vantrel"));
    const long long peak = g_peak.load() - before;
    const long long kept = g_current.load() - before;
    ASSERT_EQ(project->phrases().size(), 20000u);
    EXPECT_EQ(project->cuts().size(), 2000);
    // Beside what the project keeps, one element's tree and the lists' last growth.
    EXPECT_LT(double(peak - kept), 0.5 * double(text.size()))
        << "file " << text.size() << " bytes, peak " << peak << ", kept " << kept;
}

} // namespace
} // namespace vantrel::project
