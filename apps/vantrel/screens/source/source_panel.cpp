/*
 * Lets the user choose the audio track and the source of the phrases, and edit the fact title and
 * prefix, writing each change straight into the project. build() creates the widgets once;
 * refresh() then sets the marks from the project, which decides what is selected. A click goes
 * through chooseAudioTrack() or chooseTextSource(), which change the project, redraw and then call
 * the callbacks. Source rows are matched by the strings of textSourceKey(), so building, comparing
 * and parsing must keep one spelling. ChoiceKeys gives each list its arrow keys and Tab stop and
 * must settle after a redraw.
 */
#include "screens/source/source_panel.h"

#include "screens/source/text_source_panel.h"

#include "foundation/formatters.h"
#include "project/editor_controller.h"
#include "project/project.h"
#include "ui/icons.h"
#include "ui/page_column.h"
#include "ui/theme.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vantrel::screens {

namespace {

using project::TextSource;
using project::TextSourceKind;

QString joinParts(const QStringList& parts)
{
    return parts.join(QStringLiteral(" · "));
}

QWidget* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel* heading(const QString& text)
{
    return ui::label(text, ui::TextRole::Label);
}

// Keeps the first eight characters of the formatted time, the length of "01:02:03".
QString hhmmss(double seconds)
{
    return foundation::formatTimeLabel(seconds).left(8);
}

} // namespace

// Gives the key that refreshChoices() and chooseTextSource() compare with the rows. Only the kind,
// the ordinal or the path goes into it, so two speech sources that differ in other fields have the
// same key. Track 2 gives "track:2".
QString textSourceKey(const TextSource& source)
{
    switch (source.kind) {
    case TextSourceKind::none:
        return QStringLiteral("none");
    case TextSourceKind::subtitleTrack:
        // A track without an ordinal is written as 0, a file without a path as a bare "file:".
        return QStringLiteral("track:") + QString::number(source.ordinal.value_or(0));
    case TextSourceKind::subtitleFile:
        return QStringLiteral("file:") + source.path.value_or(QString());
    case TextSourceKind::speech:
        return QStringLiteral("speech");
    case TextSourceKind::script:
        return QStringLiteral("script");
    }
    // Reached by a value that no case handles.
    return QStringLiteral("none");
}

// Counts without a name here keep the number: 4 gives "4 кан.".
QString channelsLabel(int channels)
{
    switch (channels) {
    case 1:
        return QStringLiteral("моно");
    case 2:
        return QStringLiteral("стерео");
    case 6:
        return QStringLiteral("5.1");
    case 8:
        return QStringLiteral("7.1");
    default:
        return QString::number(channels) + QStringLiteral(" кан.");
    }
}

// Missing parts are skipped along with their separator: track 1, "rus", no title and two channels
// give "1 · rus · стерео".
QString audioTrackLabel(const media::AudioStreamInfo& stream)
{
    QStringList parts{QString::number(stream.ordinal)};
    if (stream.language)
        parts << *stream.language;
    if (stream.title)
        parts << *stream.title;
    parts << channelsLabel(stream.channels);
    return joinParts(parts);
}

// Ends with the codec where the audio label has the channels; audio rows show their codec on a
// second line instead.
QString subtitleTrackLabel(const media::SubtitleStreamInfo& stream)
{
    QStringList parts{QString::number(stream.ordinal)};
    if (stream.language)
        parts << *stream.language;
    if (stream.title)
        parts << *stream.title;
    parts << stream.codec;
    return joinParts(parts);
}

// Looks at the chosen source first, then at the one the phrases came from. The second keeps the
// script's row on offer after the user has switched to another source; nullopt hides the row.
std::optional<TextSource> scriptSourceOf(const project::Project& project)
{
    if (project.textSource().kind == TextSourceKind::script)
        return project.textSource();
    if (project.phrasesFrom() && project.phrasesFrom()->kind == TextSourceKind::script)
        return project.phrasesFrom();
    return std::nullopt;
}

// Builds, for example, "matroska · 00:42:10 · h264 1920×1080, 25.000 к/с"; duration, video and
// frame rate are each left out when the probe lacks them.
QString probeFactsLine(const media::MediaProbe& probe)
{
    QStringList parts{probe.formatName};
    if (probe.duration)
        parts << hhmmss(*probe.duration);
    if (probe.video) {
        QString video = probe.video->codec + QLatin1Char(' ') + QString::number(probe.video->width) + QStringLiteral("×")
                        + QString::number(probe.video->height);
        // A no-break space and a word joiner after the slash: the unit stays whole and with its number.
        if (probe.video->fps)
            video += QStringLiteral(", ") + QString::number(*probe.video->fps, 'f', 3) + QStringLiteral("\u00a0к/\u2060с");
        parts << video;
    }
    return joinParts(parts);
}

// The keys of one list of radio marks, as desktop programs have them: Tab stops only at the
// selected mark (the first shown when none is), the arrows move the choice inside the list.
// The marks are not exclusive among themselves (the project decides which one is selected),
// so Qt's own group keys do not apply.
class SourcePanel::ChoiceKeys : public QObject
{
public:
    // Copies the marks from rows once, so the list must be complete before this runs. As a child
    // of the scope, the object is deleted with it.
    ChoiceKeys(QWidget* scope, const std::vector<ChoiceRow>& rows) : QObject(scope), m_scope(scope)
    {
        for (const ChoiceRow& row : rows) {
            m_marks.push_back(row.radio);
            row.radio->installEventFilter(this);
        }
    }

    // After every redraw: the one mark that Tab stops at.
    void settle()
    {
        // The first shown mark stands in until a checked one is found. With nothing shown, entry
        // stays null and no mark gets a Tab stop.
        const std::vector<QRadioButton*> shown = shownMarks();
        QRadioButton* entry = shown.empty() ? nullptr : shown.front();
        for (QRadioButton* mark : shown)
            if (mark->isChecked()) {
                entry = mark;
                break;
            }
        // ClickFocus rather than NoFocus: the other marks still take focus from the mouse, while
        // Tab passes them by.
        for (QRadioButton* mark : m_marks)
            mark->setFocusPolicy(mark == entry ? Qt::StrongFocus : Qt::ClickFocus);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrows held with Ctrl, Shift or Alt are not handled here. The keypad flag is let through
        // because macOS sets it for the arrow keys.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        int step = 0;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            step = -1;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            step = 1;
            break;
        default:
            return false;
        }
        // Positions are counted among the shown marks, so a hidden script row is stepped over.
        const std::vector<QRadioButton*> shown = shownMarks();
        const auto at = std::find(shown.begin(), shown.end(), watched);
        if (at == shown.end())
            return false;
        // At either end the key stays here rather than leaving the list.
        const auto index = (at - shown.begin()) + step;
        // With three marks shown and the focus on index 2, Down gives 3 and the key is swallowed.
        if (index < 0 || index >= qsizetype(shown.size()))
            return true;
        QRadioButton* next = shown[size_t(index)];
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        // click() rather than setChecked(): it emits clicked, so a key press takes the same path
        // into the project as the mouse.
        next->click();
        return true;
    }

private:
    // isVisibleTo() looks no higher than the scope, so the answer holds even before the panel
    // itself is shown, as in the constructor's first refresh().
    std::vector<QRadioButton*> shownMarks() const
    {
        std::vector<QRadioButton*> out;
        for (QRadioButton* mark : m_marks)
            if (mark->isVisibleTo(m_scope) && mark->isEnabled())
                out.push_back(mark);
        return out;
    }

    QWidget* m_scope;
    std::vector<QRadioButton*> m_marks;
};

SourcePanel::SourcePanel(project::Project& project, media::MediaProbe probe, std::vector<media::SidecarSubtitle> sidecars,
                         AudioTrackChanged onAudioTrackChanged, SettingsChanged onSettingsChanged,
                         TextSourcePanel* textSourcePanel, QWidget* parent)
    : QScrollArea(parent)
    , m_project(project)
    , m_probe(std::move(probe))
    , m_sidecars(std::move(sidecars))
    , m_onAudioTrackChanged(std::move(onAudioTrackChanged))
    , m_onSettingsChanged(std::move(onSettingsChanged))
    , m_textSourcePanel(textSourcePanel)
{
    setObjectName(QStringLiteral("SourcePanel"));
    ui::setUpColumnScroll(this);
    // build() comes first because it creates the rows and the ChoiceKeys that refresh() uses. The
    // text panel may be null and the callbacks empty; their uses are checked.
    build();
    refresh();
    // Undo and redo move the phrases' source, which decides whether the script's row is listed.
    if (m_textSourcePanel)
        connect(&m_textSourcePanel->editor(), &project::EditorController::changed, this, &SourcePanel::refreshChoices);
}

SourcePanel::~SourcePanel() = default;

void SourcePanel::build()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(ui::spacing::l, ui::spacing::m, ui::spacing::l, ui::spacing::l);
    column->setSpacing(ui::spacing::s);

    column->addWidget(heading(QStringLiteral("Что в файле")));
    QLabel* facts = ui::selectableLabel(probeFactsLine(m_probe), ui::TextRole::Small);
    facts->setObjectName(QStringLiteral("facts"));
    column->addWidget(facts);
    // A start of 0 needs no line. Otherwise it is shown in the error colour with three decimals:
    // 1.4 reads "1.400 с".
    if (m_probe.startTime != 0) {
        QLabel* start = ui::label(QStringLiteral("Начало отсчёта файла — ") + QString::number(m_probe.startTime, 'f', 3)
                                      + QStringLiteral(" с"),
                                  ui::TextRole::Small);
        start->setObjectName(QStringLiteral("startTime"));
        ui::setTextColor(start, ui::colors().error);
        column->addWidget(start);
    }

    column->addWidget(divider());
    column->addWidget(heading(QStringLiteral("Звук для обработки")));
    column->addWidget(buildAudioChoice());

    column->addWidget(divider());
    column->addWidget(heading(QStringLiteral("Текст фраз")));
    column->addWidget(buildSourceChoice());

    // Adding it to the column makes content its parent, so it is deleted together with this
    // panel's own widgets.
    if (m_textSourcePanel)
        column->addWidget(m_textSourcePanel);

    column->addWidget(divider());
    column->addWidget(heading(QStringLiteral("Для ВЕСК")));
    column->addWidget(buildForVesk());
    column->addStretch(1);
    setWidget(content);
    // Created last, because each ChoiceKeys copies its marks from rows that the build functions
    // above have filled.
    m_audioKeys = new ChoiceKeys(content, m_audioRows);
    m_sourceKeys = new ChoiceKeys(content, m_sourceRows);
}

// Adds one mark, with an optional line of detail under it, and returns its pointers; the caller
// connects the click and stores the row. The row widget wraps both parts, so hiding it hides the
// detail along with the mark.
SourcePanel::ChoiceRow SourcePanel::addChoiceRow(QVBoxLayout* column, const QString& key, const QString& title,
                                                 const QString& detail, const QString& objectName)
{
    auto* row = new QWidget;
    auto* rowColumn = new QVBoxLayout(row);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(0);
    auto* radio = new QRadioButton(title);
    radio->setObjectName(objectName);
    // With this off, a click on a checked mark unchecks it, which is why the click handlers end
    // with a refresh().
    radio->setAutoExclusive(false);
    rowColumn->addWidget(radio);
    if (!detail.isEmpty()) {
        QLabel* under = ui::label(detail, ui::TextRole::Small);
        ui::setTextColor(under, ui::colors().onSurfaceVariant);
        // Under the title, not under the mark.
        under->setContentsMargins(radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) + ui::spacing::s, 0, 0, 0);
        rowColumn->addWidget(under);
    }
    column->addWidget(row);
    return ChoiceRow{key, radio, row};
}

QWidget* SourcePanel::buildAudioChoice()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::xs);
    // With no tracks m_audioRows stays empty, and its ChoiceKeys has nothing to settle.
    if (m_probe.audio.empty()) {
        QLabel* none = ui::label(QStringLiteral("Звуковых дорожек нет"));
        none->setObjectName(QStringLiteral("noAudio"));
        column->addWidget(none);
        return box;
    }
    for (const media::AudioStreamInfo& stream : m_probe.audio) {
        ChoiceRow row = addChoiceRow(column, QString::number(stream.ordinal), audioTrackLabel(stream), stream.codec,
                                     QStringLiteral("audio:") + QString::number(stream.ordinal));
        const int ordinal = stream.ordinal;
        // setChecked() does not emit clicked, so the redraw that follows cannot start another
        // choice.
        connect(row.radio, &QRadioButton::clicked, this, [this, ordinal] {
            chooseAudioTrack(ordinal);
            refresh();
        });
        m_audioRows.push_back(row);
    }
    return box;
}

// Lists the sources in a fixed order: text tracks, sidecar files, speech, script, none, then
// picture subtitles as plain rows without a mark.
QWidget* SourcePanel::buildSourceChoice()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::xs);
    const auto add = [&](const QString& key, const QString& title) {
        ChoiceRow row = addChoiceRow(column, key, title, {}, QStringLiteral("source:") + key);
        // Choosing the source already in use returns early without a redraw; the refresh() here
        // puts back the mark that the click has just cleared.
        connect(row.radio, &QRadioButton::clicked, this, [this, key] {
            chooseTextSource(key);
            refresh();
        });
        m_sourceRows.push_back(row);
    };
    for (const media::SubtitleStreamInfo& stream : m_probe.subtitles) {
        if (media::isTextSubtitleCodec(stream))
            add(QStringLiteral("track:") + QString::number(stream.ordinal),
                QStringLiteral("Субтитры в файле: ") + subtitleTrackLabel(stream));
    }
    for (const media::SidecarSubtitle& sidecar : m_sidecars) {
        QString title = QStringLiteral("Субтитры рядом: ") + QFileInfo(sidecar.path).fileName();
        if (sidecar.tag)
            title += QStringLiteral(" · ") + *sidecar.tag;
        // Must be spelled as textSourceKey() spells it for this path, or the row would not be
        // marked once chosen.
        add(QStringLiteral("file:") + sidecar.path, title);
    }
    add(QStringLiteral("speech"), QStringLiteral("Распознать речь"));
    // Always created; refreshChoices() shows it just when the project has a script source.
    add(QStringLiteral("script"), QStringLiteral("Из проекта скрипта"));
    add(QStringLiteral("none"), QStringLiteral("Пока не выбирать"));

    // These rows stay out of m_sourceRows, so they have no key, cannot be chosen and are passed
    // over by the arrow keys.
    for (const media::SubtitleStreamInfo& stream : m_probe.subtitles) {
        if (media::isTextSubtitleCodec(stream))
            continue;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("pictureSubtitles"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(ui::spacing::s);
        auto* mark = new QLabel;
        mark->setPixmap(ui::pixmap(ui::Icon::ImageOff, 18, ui::colors().onSurfaceVariant, devicePixelRatioF()));
        mark->setAlignment(Qt::AlignTop);
        line->addWidget(mark);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        QLabel* title = ui::label(QStringLiteral("Субтитры картинками: ") + subtitleTrackLabel(stream));
        title->setObjectName(QStringLiteral("pictureTitle"));
        texts->addWidget(title);
        QLabel* note = ui::label(QStringLiteral("текст из них не взять"), ui::TextRole::Small);
        ui::setTextColor(note, ui::colors().onSurfaceVariant);
        texts->addWidget(note);
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    return box;
}

QWidget* SourcePanel::buildForVesk()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::xs);

    column->addWidget(ui::label(QStringLiteral("Заголовок факта"), ui::TextRole::Small));
    // Filled from the project once; refresh() leaves both fields alone, so a redraw does not
    // interrupt typing.
    m_factTitleField = new QLineEdit(m_project.factTitle());
    m_factTitleField->setObjectName(QStringLiteral("factTitle"));
    // Shows the name that an empty title stands for, as the note below says.
    m_factTitleField->setPlaceholderText(QFileInfo(m_project.video().path).fileName());
    column->addWidget(m_factTitleField);
    QLabel* titleNote = ui::label(QStringLiteral("Пусто — имя видео"), ui::TextRole::Small);
    ui::setTextColor(titleNote, ui::colors().onSurfaceVariant);
    column->addWidget(titleNote);
    column->addSpacing(ui::spacing::s);

    column->addWidget(ui::label(QStringLiteral("Начало описания клипа"), ui::TextRole::Small));
    m_factPrefixField = new QLineEdit(m_project.factPrefix());
    m_factPrefixField->setObjectName(QStringLiteral("factPrefix"));
    column->addWidget(m_factPrefixField);
    QLabel* prefixNote = ui::label(QStringLiteral("Например: «Иванов, 1987.» → «Иванов, 1987. Текст фразы клипа»"),
                                   ui::TextRole::Small);
    ui::setTextColor(prefixNote, ui::colors().onSurfaceVariant);
    column->addWidget(prefixNote);

    // textEdited: only the user's own typing goes into the project, unchanged and untrimmed.
    connect(m_factTitleField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_project.setFactTitle(text);
        if (m_onSettingsChanged)
            m_onSettingsChanged();
    });
    connect(m_factPrefixField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_project.setFactPrefix(text);
        if (m_onSettingsChanged)
            m_onSettingsChanged();
    });
    return box;
}

// Redraws the marks and then the text panel. The editor's changed signal goes to refreshChoices()
// directly and leaves the text panel out.
void SourcePanel::refresh()
{
    refreshChoices();
    if (m_textSourcePanel)
        m_textSourcePanel->refresh();
}

void SourcePanel::refreshChoices()
{
    // Without a chosen track the comparison below fails for each row, and all the marks are
    // cleared.
    const std::optional<int> audio = m_project.audio() ? std::optional<int>(m_project.audio()->ordinal) : std::nullopt;
    for (const ChoiceRow& row : m_audioRows)
        row.radio->setChecked(audio && row.key == QString::number(*audio));

    // A source with no row, such as a file that is not among the sidecars, matches no key. No mark
    // is then checked, and settle() puts the Tab stop at the first one shown.
    const QString current = textSourceKey(m_project.textSource());
    // True whenever the script is the current source, so its checked mark is never hidden.
    const bool script = scriptSourceOf(m_project).has_value();
    for (const ChoiceRow& row : m_sourceRows) {
        row.radio->setChecked(row.key == current);
        if (row.key == QLatin1String("script"))
            row.row->setVisible(script);
    }
    // Runs after the marks and the visibility are set, because settle() reads both.
    m_audioKeys->settle();
    m_sourceKeys->settle();
}

// An ordinal that the probe does not list changes nothing. For a listed one the project is written
// before the redraw and the callbacks run last, the track's first, so they find the project and
// the marks up to date.
void SourcePanel::chooseAudioTrack(std::optional<int> ordinal)
{
    if (!ordinal)
        return;
    for (const media::AudioStreamInfo& stream : m_probe.audio) {
        if (stream.ordinal != *ordinal)
            continue;
        // Stores two numbers for one track: the ordinal, by which the rows are matched, and the
        // probe's stream index.
        m_project.setAudio(project::AudioRef{stream.ordinal, stream.streamIndex});
        refresh();
        if (m_onAudioTrackChanged)
            m_onAudioTrackChanged(stream.ordinal);
        if (m_onSettingsChanged)
            m_onSettingsChanged();
        return;
    }
}

// Turns a row key back into a TextSource, the reverse of textSourceKey(), and stores it. No key,
// the current key, a script the project lacks or an unreadable track number leaves the project
// untouched and calls nothing back.
void SourcePanel::chooseTextSource(const std::optional<QString>& key)
{
    if (!key || *key == textSourceKey(m_project.textSource()))
        return;
    TextSource source;
    if (*key == QLatin1String("script")) {
        const std::optional<TextSource> script = scriptSourceOf(m_project);
        if (!script)
            return;
        // Taken over whole, since the key "script" carries none of the source's other fields.
        source = *script;
    } else if (*key == QLatin1String("speech")) {
        const std::optional<TextSource>& from = m_project.phrasesFrom();
        // When the phrases came from speech, that source is reused with whatever fields it holds;
        // otherwise a bare one is made.
        source = from && from->kind == TextSourceKind::speech ? *from : TextSource{.kind = TextSourceKind::speech};
    } else if (*key == QLatin1String("none")) {
        source = TextSource{};
    } else if (key->startsWith(QLatin1String("track:"))) {
        bool ok = false;
        // The prefix is six characters: "track:12" gives 12, while "track:" or "track:x" fails and
        // changes nothing.
        const int ordinal = key->mid(6).toInt(&ok, 10);
        if (!ok)
            return;
        source = TextSource{.kind = TextSourceKind::subtitleTrack, .ordinal = ordinal};
    } else {
        // Any other key is read as a file key and loses its first five characters: "file:/v/a.srt"
        // gives "/v/a.srt". A new kind of key needs its own branch above this one.
        source = TextSource{.kind = TextSourceKind::subtitleFile, .path = key->mid(5)};
    }
    // Stored first, since refresh() reads the selection from the project.
    m_project.setTextSource(source);
    refresh();
    if (m_onSettingsChanged)
        m_onSettingsChanged();
}

} // namespace vantrel::screens
