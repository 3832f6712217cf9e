// Shows the phrase list over a few hundred phrases with clips, for a look
// under a real display (not a test).
#include "phrase_fixture.h"

#include <QApplication>
#include <QScrollBar>
#include <QTimer>

using namespace vantrel;
using namespace vantrel::screens::testing;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList texts = {QStringLiteral("Добрый вечер, сегодня мы поговорим о том, как устроен город."),
        QStringLiteral("Ёлка стояла на площади с самого утра."), QStringLiteral("Это важно."),
        QStringLiteral("Когда мы приехали, рынок уже закрывался, и продавцы складывали товар в большие ящики, а покупатели расходились по домам."),
        QStringLiteral("Да."), QStringLiteral("Посмотрите на карту: дорога идёт через лес и выходит к реке.")};
    std::vector<Row> rows;
    // 5 and the 6 texts share no factor, so the index visits them all, in the order 5, 4, 3, 2, 1,
    // 0, and long rows mix with short ones.
    for (int i = 1; i <= 300; ++i)
        rows.push_back({i, 2.5 * (i - 1), 2.5 * (i - 1) + 2.1, texts[(i * 5) % texts.size()]});
    project::PhraseList list = phrases(rows);
    list[3] = project::makePhrase(list[3]->copyWith(std::nullopt, std::nullopt, QStringLiteral("Это очень важно.")));
    ProjectUnderEdit doc(list, {{2}, {4, 5, 6}, {8, 10}, {12, 13}});
    FakePlayer player;
    screens::PhraseListView view(doc.editor.get(), &player);
    view.resize(1200, 700);
    view.setWindowTitle(QStringLiteral("Фразы"));
    view.show();
    doc.editor->selectOnly(5);
    // Extends the selection from phrase 5, chosen just above, within the order given.
    doc.editor->selectRangeTo(6, {4, 5, 6});
    player.setPlaying(true);
    // 2.5 * 8 + 1 = 21 falls in phrase 9, which runs from 20 to 22.1 and lies between the two
    // phrases of clip {8, 10}. Playing is set first because the list scrolls to the position while
    // playing.
    player.at(2.5 * 8 + 1);
    return app.exec();
}
