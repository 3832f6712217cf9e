// The phrase list over 10,000 phrases, each figure against its bare Qt
// counterpart in the same run; the search keystroke also over 100,000.
#include "idle_player.h"
#include "timing_reporter.h"

#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_player.h"
#include "screens/phrases/phrase_rows.h"

#include "foundation/formatters.h"
#include "project/editor_controller.h"
#include "project/project.h"
#include "smoke.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace vantrel;

namespace {

// The default fixture size. The selected phrase and the range walked by the arrow benchmark are
// derived from it.
constexpr int kPhrases = 10'000;
constexpr int kWidth = 900;
constexpr int kHeight = 600;

bench::TimingReporter g_reporter;

// Builds the text from i alone, so every run measures the same phrases. The count runs from 4
// words (i = 0) to 32 (i = 4, as 28 % 29 + 4). Both multipliers leave 3 modulo 14, so the word
// index moves on by 3 each time: phrase 0 takes words 0, 3, 6 and 9. Since 3 and 14 share no
// factor, a text of 14 words or more holds the whole list.
QString phraseText(int i)
{
    static const QStringList words = {QStringLiteral("ёлка"), QStringLiteral("дорога"), QStringLiteral("сегодня"),
        QStringLiteral("мы"), QStringLiteral("поехали"), QStringLiteral("в"), QStringLiteral("город"),
        QStringLiteral("и"), QStringLiteral("увидели"), QStringLiteral("большой"), QStringLiteral("рынок"),
        QStringLiteral("Москва"), QStringLiteral("снова"), QStringLiteral("зима")};
    QString text;
    const int count = 4 + (i * 7) % 29; // one to three lines
    for (int w = 0; w < count; ++w)
        text += (w ? QStringLiteral(" ") : QString()) + words[(i * 31 + w * 17) % words.size()];
    return text;
}

// A project of n phrases and a shown list view over it, scrolled to the middle. The view is
// declared last and so destroyed first, because it holds pointers to the editor and the player.
struct Fixture {
    explicit Fixture(int n)
    {
        project::PhraseList list;
        for (int i = 0; i < n; ++i)
            list.push_back(project::makePhrase({i + 1, 1.5 * i, 1.5 * i + 1.2, phraseText(i), std::nullopt}));
        project::ClipRecordList clips;
        // A clip of three phrases at every seventh one. The bound i + 2 < n keeps the last id, i +
        // 3, within n: at 10,000 the last clip starts at i = 9996 and holds 9997 to 9999.
        for (int i = 0; i + 2 < n; i += 7)
            clips.push_back(project::makeClipRecord({project::newClipKey(), {i + 1, i + 2, i + 3}, std::nullopt, std::nullopt}));
        project::VideoRef video{QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")};
        projectValue = std::make_unique<project::Project>(video, std::nullopt,
            project::ProjectFields{.phrases = list, .clips = clips});
        editor = std::make_unique<project::EditorController>(*projectValue, [] {});
        view = std::make_unique<screens::PhraseListView>(editor.get(), &player);
        view->resize(kWidth, kHeight);
        view->show();
        // The events run before the scroll bar is read, so that its maximum reflects the shown and
        // sized view.
        QCoreApplication::processEvents();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        editor->selectOnly(n / 2);
    }

    bench::IdlePlayer player;
    std::unique_ptr<project::Project> projectValue;
    std::unique_ptr<project::EditorController> editor;
    std::unique_ptr<screens::PhraseListView> view;
};

std::map<int, std::unique_ptr<Fixture>> g_fixtures;

// Built on first use and then shared, so a benchmark that changes the view leaves the change to
// those that run after it.
Fixture& fixture(int n = kPhrases)
{
    std::unique_ptr<Fixture>& f = g_fixtures[n];
    if (!f)
        f = std::make_unique<Fixture>(n);
    return *f;
}

// Row heights after the width changed: every phrase measured again.
void BM_RowHeightsNewWidth(benchmark::State& state)
{
    // The benchmark's own heights, apart from the view's, so changing the width here doesn't
    // disturb the shared fixture.
    screens::RowHeights heights;
    const QFont font = fixture().view->font();
    const auto& phrases = fixture().projectValue->phrases();
    int width = 800;
    for (auto _ : state) {
        // Starts with 801 and then alternates. Setting the same width twice would leave heights
        // that can be reused, and the loop would stop measuring text.
        width = width == 800 ? 801 : 800;
        heights.setLayoutWidth(width, font);
        long sum = 0;
        for (const auto& phrase : phrases)
            sum += heights.height(*phrase);
        // Without a use of the sum the compiler could drop the work that leads to it.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RowHeightsNewWidth)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);

void BM_BareTextLayout(benchmark::State& state)
{
    const QFont font = fixture().view->font();
    const auto& phrases = fixture().projectValue->phrases();
    // The fixed part of the row is taken off, so the text wraps in the width left for it,
    // comparable to the 800 and 801 of the row heights benchmark.
    const int width = 800 - screens::rows::kFixed;
    for (auto _ : state) {
        long sum = 0;
        for (const auto& phrase : phrases) {
            QTextLayout layout(phrase->text, font);
            qreal y = 0;
            layout.beginLayout();
            // createLine() returns an invalid line once the text is used up, which ends the loop.
            // Each line needs its width set before its height is read, as the width decides where
            // it breaks.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            // Rounded up per phrase, not once over the total: three lines of 15.4 make 46.2, which
            // counts as 47.
            sum += long(std::ceil(y));
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BareTextLayout)->Unit(benchmark::kMillisecond)->Apply(vantrel::bench::once);

// One paint of the viewport.
void BM_ViewportPaint(benchmark::State& state)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    screens::PhraseListView& view = *fixture().view;
    for (auto _ : state) {
        // The fill and the painter's setup are timed here and in the bare version alike, so they
        // don't tilt the ratio. The painter ends with each pass, before the image is filled again.
        image.fill(Qt::white);
        QPainter painter(&image);
        view.paintContents(painter, QRect(0, 0, kWidth, kHeight));
    }
}
BENCHMARK(BM_ViewportPaint)->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);

// The same rows drawn with bare QPainter calls: backgrounds, id, times, wrapped text.
void BM_BarePainterRows(benchmark::State& state)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    screens::PhraseListView& view = *fixture().view;
    const auto first = view.rowAt(0);
    // The rows are collected before timing starts, so the loop below pays for drawing and not for
    // finding them. It begins with the row at the top edge and stops at the first one starting at
    // or below the image's height.
    std::vector<std::pair<QRect, project::PhrasePtr>> rows;
    for (int i = *first; i < int(view.visiblePhrases().size()) && view.rowRect(i).top() < kHeight; ++i)
        rows.emplace_back(view.rowRect(i), view.visiblePhrases()[std::size_t(i)]);
    const QFont font = view.font();
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        for (const auto& [rect, phrase] : rows) {
            painter.fillRect(rect, QColor(0xe3, 0xe6, 0xec));
            painter.drawText(QRect(25, rect.top() + 5, 40, 20), Qt::AlignRight, QString::number(phrase->id));
            painter.drawText(QRect(97, rect.top() + 5, 96, 20), Qt::AlignCenter, foundation::formatTimeLabel(phrase->start));
            painter.drawText(QRect(253, rect.top() + 5, 96, 20), Qt::AlignCenter, foundation::formatTimeLabel(phrase->end));
            // The text column starts at 381 and is 900 - 389 = 511 wide, which leaves 8 pixels
            // free at the right edge.
            painter.drawText(QRect(381, rect.top() + 5, kWidth - 389, rect.height()), Qt::TextWordWrap, phrase->text);
        }
    }
}
BENCHMARK(BM_BarePainterRows)->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);

// One keystroke in the search field: filter, brackets, heights, scroll range.
void searchKeystroke(benchmark::State& state, int n)
{
    screens::PhraseListView& view = *fixture(n).view;
    bool longer = false;
    for (auto _ : state) {
        // The query switches between the full word and the word less its last letter, so each pass
        // changes the filter, as typing and deleting one letter would.
        longer = !longer;
        view.setSearchText(longer ? QStringLiteral("ёлка") : QStringLiteral("ёлк"));
    }
    // The 10,000-phrase view is shared, so the filter is cleared to give later benchmarks the full
    // list.
    view.setSearchText(QString());
}

// What the filter cost when every keystroke folded every text.
void bareFoldAndContains(benchmark::State& state, int n)
{
    const auto& phrases = fixture(n).projectValue->phrases();
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        // The query is written with the plain letter, because the texts below have theirs replaced
        // before the comparison.
        const QString query = longer ? QStringLiteral("елка") : QStringLiteral("елк");
        project::PhraseList hits;
        for (const auto& phrase : phrases) {
            QString folded = phrase->text.toLower();
            // Comes after toLower(), which has already turned the capital form into the small one,
            // so one replacement covers both.
            folded.replace(u'ё', u'е');
            if (folded.contains(query))
                hits.push_back(phrase);
        }
        benchmark::DoNotOptimize(hits.data());
    }
}

// The least a keystroke can cost: the comparisons alone over texts folded beforehand.
void bareContains(benchmark::State& state, int n)
{
    const auto& phrases = fixture(n).projectValue->phrases();
    // Filled outside the timing and in the order of the phrases, so that folded[i] is the text of
    // phrases[i] in the loop.
    std::vector<QString> folded;
    for (const auto& phrase : phrases)
        folded.push_back(screens::foldForSearch(phrase->text));
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        const QString query = longer ? QStringLiteral("елка") : QStringLiteral("елк");
        project::PhraseList hits;
        for (size_t i = 0; i < folded.size(); ++i)
            if (folded[i].contains(query))
                hits.push_back(phrases[i]);
        benchmark::DoNotOptimize(hits.data());
    }
}

// The larger fixture is built when the first benchmark of that size asks for it, ahead of its
// timed loop.
constexpr int kSearchSizes[] = {10'000, 100'000};

// Makes the name used both to register a benchmark and to look up its time, so the two can't drift
// apart: 100,000 gives a name ending in _100k. Sizes that differ by less than a thousand could get
// the same name.
std::string sized(const char* name, int n)
{
    return std::string(name) + "_" + std::to_string(n / 1000) + "k";
}

// These benchmarks take a size as an extra argument and get their names at run time, so they are
// registered by a call from main, which has to come before the run.
void registerSearch()
{
    for (const int n : vantrel::bench::sizes(kSearchSizes)) {
        benchmark::RegisterBenchmark(sized("BM_SearchKeystroke", n).c_str(), searchKeystroke, n)->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);
        benchmark::RegisterBenchmark(sized("BM_BareFoldAndContains", n).c_str(), bareFoldAndContains, n)
            ->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);
        benchmark::RegisterBenchmark(sized("BM_BareContains", n).c_str(), bareContains, n)->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);
    }
}

// A scroll step and its repaint.
void BM_ScrollStepAndPaint(benchmark::State& state)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    screens::PhraseListView& view = *fixture().view;
    QScrollBar* bar = view.verticalScrollBar();
    // Read once, so the steps are counted from a fixed point and not from wherever the last pass
    // left the bar.
    const int middle = bar->maximum() / 2;
    int step = 0;
    for (auto _ : state) {
        // The offset runs 1 to 49 steps and then returns to 0, so each pass moves the list, and
        // however many passes there are it stays near the middle.
        bar->setValue(middle + (++step % 50) * bar->singleStep());
        QPainter painter(&image);
        view.paintContents(painter, QRect(0, 0, kWidth, kHeight));
    }
}
BENCHMARK(BM_ScrollStepAndPaint)->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);

// ↓: the next phrase selected, scrolled to, the viewport repainted.
void BM_ArrowDownAndPaint(benchmark::State& state)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    Fixture& f = fixture();
    project::PhraseId id = kPhrases / 2;
    for (auto _ : state) {
        // Walks from 5001 up to 5200 and then jumps back to 5000. The ids stay within the list for
        // any number of passes, and one pass in 201 pays for the long scroll back.
        id = id + 1 > kPhrases / 2 + 200 ? kPhrases / 2 : id + 1;
        f.editor->selectOnly(id);
        f.view->scrollToPhrase(id);
        QPainter painter(&image);
        f.view->paintContents(painter, QRect(0, 0, kWidth, kHeight));
    }
}
BENCHMARK(BM_ArrowDownAndPaint)->Unit(benchmark::kMicrosecond)->Apply(vantrel::bench::once);

// Prints how many times slower the first benchmark is than its reference: 2.6 ms against 2.0 ms is
// 1.30x. An aim of 0 means there is none, and the ratio is printed alone. If either time isn't
// positive, no line is printed.
void ratio(const char* what, const char* name, const char* reference, double aim)
{
    const double a = g_reporter.seconds(name);
    const double b = g_reporter.seconds(reference);
    if (a > 0 && b > 0 && aim > 0)
        std::printf("%s: %.2fx (aim: at most %.1fx)\n", what, a / b, aim);
    else if (a > 0 && b > 0)
        std::printf("%s: %.2fx\n", what, a / b);
}

// Sets a time against the 16 ms of one frame at about 60 Hz: 4 ms prints as 0.25.
void frame(const char* what, const char* name)
{
    const double a = g_reporter.seconds(name);
    if (a > 0)
        std::printf("%s: %.2f ms = %.2f of a 16 ms frame\n", what, a * 1e3, a / 0.016);
}

} // namespace

int main(int argc, char** argv)
{
    // A platform already set in the environment is kept, so the benchmarks can also run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown the program name alone, and the benchmark flags stay in argv for Initialize.
    // QApplication keeps a reference to the count, so the variable has to live as long as the
    // application.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Needs the application, since it creates widgets. The benchmarks registered by macro all use
    // this fixture.
    fixture();
    registerSearch();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    ratio("row heights at a new width / bare QTextLayout", "BM_RowHeightsNewWidth", "BM_BareTextLayout", 1.3);
    ratio("viewport paint / bare QPainter rows", "BM_ViewportPaint", "BM_BarePainterRows", 2.0);
    // Covers both sizes even if one wasn't run, and ratio and frame stay silent for the missing
    // one.
    for (const int n : kSearchSizes) {
        const std::string at = " at " + std::to_string(n / 1000) + "k";
        ratio(("search keystroke / bare fold and contains" + at).c_str(), sized("BM_SearchKeystroke", n).c_str(),
              sized("BM_BareFoldAndContains", n).c_str(), 1.5);
        // The last argument is 0 because this reference is a lower bound to compare with, not a
        // target.
        ratio(("search keystroke / bare contains over folded texts" + at).c_str(), sized("BM_SearchKeystroke", n).c_str(),
              sized("BM_BareContains", n).c_str(), 0);
        frame(("search keystroke" + at).c_str(), sized("BM_SearchKeystroke", n).c_str());
    }
    frame("scroll step and repaint", "BM_ScrollStepAndPaint");
    frame("arrow down and repaint", "BM_ArrowDownAndPaint");
    std::fflush(stdout);
    g_fixtures.clear(); // their widgets go before the application
    return 0;
}
