// The subtitle side of the text source panel: taking the phrases from a track or a file and
// shifting them.
#include "screens/source/text_source_panel.h"

#include "screens/keys/keep_focus.h"
#include "screens/source/clamped_label.h"
#include "screens/source/text_source_panel_parts.h"

#include "foundation/formatters.h"
#include "media/player/player_session.h"
#include "project/opened_project.h"
#include "sources/cue_shift.h"
#include "sources/subtitle_cache.h"
#include "sources/subtitle_extract_job.h"
#include "sources/subtitle_files.h"
#include "sources/subtitle_load_error.h"
#include "sources/subtitle_shift.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace vantrel::screens {

using namespace Internal;

QWidget* TextSourcePanel::buildSubtitles()
{
    m_subtitles = column();
    m_subtitles->setObjectName(QStringLiteral("subtitles"));

    m_take = button(QString(), QStringLiteral("take"), ui::Icon::Subtitles);
    connect(m_take, &QPushButton::clicked, this, [this] { takeSubtitles(); });
    addButtonRow(m_subtitles, {m_take});

    m_readBar = progressBar(QStringLiteral("readBar"));
    setBarValue(m_readBar, std::nullopt);
    add(m_subtitles, m_readBar);

    m_extractBox = column(nullptr, ui::spacing::xs);
    m_extractBox->setObjectName(QStringLiteral("extractBox"));
    m_extractBar = progressBar(QStringLiteral("extractBar"));
    add(m_extractBox, m_extractBar);
    m_extractStatus = small(QString(), QStringLiteral("extractStatus"));
    add(m_extractBox, m_extractStatus);
    m_extractCues = new ClampedLabel(2);
    m_extractCues->setObjectName(QStringLiteral("extractCues"));
    m_extractCues->setFont(ui::font(ui::TextRole::Small));
    add(m_extractBox, m_extractCues);
    QLabel* note = small(QStringLiteral(
        "MKV с оглавлением субтитров читается за секунды. Без оглавления ffmpeg читает весь файл — у большого видео, тем "
        "более с сетевого диска, это минуты. Выгруженное запомнится в папке видео, и второй раз возьмётся сразу."));
    ui::setTextColor(note, ui::colors().onSurfaceVariant);
    add(m_extractBox, note);
    QPushButton* cancel = button(QStringLiteral("Отменить"), QStringLiteral("cancelExtract"), ui::Icon::Close);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_extractJob)
            m_extractJob->cancel();
    });
    addButtonRow(m_extractBox, {cancel});
    add(m_subtitles, m_extractBox);

    m_offsetBox = column();
    m_offsetBox->setObjectName(QStringLiteral("offsetBox"));
    auto* offsetRow = new QHBoxLayout;
    offsetRow->setSpacing(ui::spacing::s);
    offsetRow->addWidget(ui::label(QStringLiteral("Сдвиг, с"), ui::TextRole::Small));
    m_offsetField = new QLineEdit;
    m_offsetField->setObjectName(QStringLiteral("offsetField"));
    m_offsetField->setMaximumWidth(110);
    m_offsetField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_offsetField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*([.,][0-9]*)?")), m_offsetField));
    offsetRow->addWidget(m_offsetField);
    QPushButton* shift = button(QStringLiteral("Сдвинуть"), QStringLiteral("shift"));
    offsetRow->addWidget(shift);
    offsetRow->addStretch(1);
    const auto shiftByField = [this] { shiftTo(sources::offsetFromField(project(), m_offsetField->text())); };
    connect(m_offsetField, &QLineEdit::returnPressed, this, shiftByField);
    connect(shift, &QPushButton::clicked, this, shiftByField);
    static_cast<QVBoxLayout*>(m_offsetBox->layout())->addLayout(offsetRow);
    QPushButton* fromPlayer =
        button(QStringLiteral("Выбранная фраза начинается сейчас"), QStringLiteral("shiftFromPlayer"), ui::Icon::Target);
    connect(fromPlayer, &QPushButton::clicked, this, [this] { shiftFromPlayer(); });
    addButtonRow(m_offsetBox, {fromPlayer});
    QLabel* shiftNote = small(QStringLiteral("Субтитры от другой раздачи бывают сдвинуты на секунды: послушайте фразу, "
                                             "остановите плеер на её начале и нажмите — сдвинутся все."));
    ui::setTextColor(shiftNote, ui::colors().onSurfaceVariant);
    add(m_offsetBox, shiftNote);
    add(m_subtitles, m_offsetBox);
    return m_subtitles;
}

void TextSourcePanel::refreshSubtitles()
{
    const bool fromChosen = phrasesFromChosenSource();
    m_take->setText(fromChosen ? QStringLiteral("Взять фразы заново") : QStringLiteral("Взять фразы из субтитров"));
    setEnabledKeepingFocus(m_take, !m_subtitleBusy, this);
    m_readBar->setVisible(m_subtitleBusy && !m_extractJob);
    m_extractBox->setVisible(m_subtitleBusy && m_extractJob);
    if (m_subtitleBusy && m_extractJob)
        refreshExtractProgress();
    m_offsetBox->setVisible(fromChosen);
    if (fromChosen && !m_offsetFieldMade) {
        m_offsetFieldMade = true;
        m_offsetField->setText(foundation::formatSignedSeconds(project().phrasesFrom()->offset));
    }
}

void TextSourcePanel::refreshExtractProgress()
{
    if (!m_extractJob)
        return;
    const double progress = m_extractJob->progress();
    const std::optional<double> duration = m_opened.probe.duration;
    const bool hasValue = progress > 0 && duration && *duration > 0;
    setBarValue(m_extractBar, hasValue ? std::optional<double>(progress / *duration) : std::nullopt);

    QString status = QStringLiteral("Читаю субтитры из видео");
    if (hasValue)
        status += QStringLiteral(": ") + hhmmss(progress) + QStringLiteral(" из ") + hhmmss(*duration);
    const int elapsed = std::max(0, m_extractJob->elapsed());
    status += QStringLiteral(" · идёт ") + QString::number(elapsed / 60) + QLatin1Char(':')
              + QStringLiteral("%1").arg(elapsed % 60, 2, 10, QLatin1Char('0'));
    m_extractStatus->setText(status);

    const sources::LiveCues live = m_extractJob->live();
    m_extractCues->setText(live.count != 0 ? QStringLiteral("Реплик: ") + QString::number(live.count)
                                        + QStringLiteral(" · последняя: «") + live.lastText.value_or(QString())
                                        + QStringLiteral("»")
                                  : QStringLiteral("Реплик пока нет"));
}

void TextSourcePanel::setSubtitleBusy(bool busy)
{
    m_subtitleBusy = busy;
    refresh();
}

void TextSourcePanel::watchJob(sources::SubtitleExtractJob* job)
{
    connect(job, &sources::SubtitleExtractJob::progressChanged, this, &TextSourcePanel::refreshExtractProgress);
    connect(job, &sources::SubtitleExtractJob::elapsedChanged, this, &TextSourcePanel::refreshExtractProgress);
    connect(job, &sources::SubtitleExtractJob::liveChanged, this, &TextSourcePanel::refreshExtractProgress);
}

QString damagedLinesNote(int lines)
{
    const bool one = lines % 10 == 1 && lines % 100 != 11;
    return QStringLiteral("Субтитры прочитаны, но в %1 %2 были испорченные символы — они заменены знаком «�». "
                          "Проверьте эти фразы или возьмите исправный файл.")
        .arg(lines)
        .arg(one ? QStringLiteral("строке") : QStringLiteral("строках"));
}

QFuture<bool> TextSourcePanel::takeSubtitles()
{
    if (m_subtitleBusy)
        return ready(true);
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        // The take ends with the source it started with, whatever is chosen meanwhile.
        const TextSource source = self->project().textSource();
        if (source.kind != TextSourceKind::subtitleTrack && source.kind != TextSourceKind::subtitleFile)
            co_return true;
        const std::optional<media::MediaTools> tools = self->m_env.tools();
        if (source.kind == TextSourceKind::subtitleTrack && !tools) {
            self->snack(QStringLiteral("Без ffmpeg субтитры из видео не выгрузить."));
            co_return true;
        }
        const QFuture<bool> asked = self->confirmReplacePhrases();
        if (!co_await asked || !self)
            co_return true;

        self->setSubtitleBusy(true);
        const std::shared_ptr<project::ProjectDocument> document = self->m_opened.document;
        const QString folder = document->projectFolder();
        const QString videoPath = document->project().video().path;

        bool clean = true;
        std::optional<sources::CueList> cues;
        int damagedLines = 0;
        std::exception_ptr failure;
        try {
            if (source.kind == TextSourceKind::subtitleFile) {
                const QFuture<sources::SubtitleFileRead> reading =
                    sources::readSubtitleFileDetailed(source.path.value_or(QString()));
                sources::SubtitleFileRead read = co_await reading;
                cues = std::move(read.cues);
                damagedLines = read.damagedLines;
            } else {
                const int ordinal = source.ordinal.value_or(0);
                // A cache cut short or emptied from outside is extracted again, once.
                const QFuture<std::optional<sources::CueList>> reading =
                    sources::readSubtitleCache(folder, videoPath, ordinal);
                cues = co_await reading;
                if (!cues) {
                    std::optional<QString> codec;
                    for (const media::SubtitleStreamInfo& stream : self->m_opened.probe.subtitles) {
                        if (stream.ordinal == ordinal) {
                            codec = stream.codec;
                            break;
                        }
                    }
                    // The job outlives a panel that goes away meanwhile: cancelled, it still ends its run.
                    std::unique_ptr<sources::SubtitleExtractJob, void (*)(sources::SubtitleExtractJob*)> job(
                        new sources::SubtitleExtractJob(*tools, videoPath, ordinal, codec, folder,
                                                        self->m_opened.probe.startTime),
                        [](sources::SubtitleExtractJob* j) { j->deleteLater(); });
                    self->m_extractJob = job.get();
                    self->watchJob(job.get());
                    self->refresh();
                    try {
                        const QFuture<sources::CueList> running = job->run();
                        cues = co_await running;
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    if (self)
                        self->m_extractJob = nullptr;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const sources::SubtitleLoadError& error) {
                if (self)
                    self->snack(error.message());
            } catch (const sources::SubtitleLoadCancelled&) {
            } catch (const project::Internal::FutureCancelled&) {
            } catch (...) {
                clean = false;
                recordUnexpected();
            }
        } else if (self && cues) {
            const project::Project& project = self->project();
            const double offset =
                project.phrasesFrom() && project.phrasesFrom()->sameSource(source) ? project.phrasesFrom()->offset : 0.0;
            // A negative offset would push the first cues before the file's start: they are
            // clamped at 0, and a cue left with nothing after 0 is dropped.
            project::PhraseDrafts drafts;
            for (const sources::Cue& cue : sources::shiftCues(*cues, offset)) {
                const double end = foundation::roundToMs(cue.end);
                if (end > 0)
                    drafts.push_back({foundation::roundToMs(cue.start), end, cue.text});
            }
            if (self->m_onReplacePhrases)
                self->m_onReplacePhrases(drafts, source.copyWith(offset));
            if (self) {
                self->m_offsetFieldMade = true;
                self->m_offsetField->setText(foundation::formatSignedSeconds(offset));
            }
            if (self && damagedLines > 0)
                self->snack(damagedLinesNote(damagedLines));
        }
        if (self)
            self->setSubtitleBusy(false);
        co_return clean;
    }(QPointer<TextSourcePanel>(this));
}

void TextSourcePanel::shiftTo(double offset)
{
    if (const std::optional<QString> text = sources::shiftSubtitlePhrases(m_editor, offset)) {
        m_offsetField->setText(*text);
        if (m_onSettingsChanged)
            m_onSettingsChanged();
    }
}

QFuture<bool> TextSourcePanel::shiftFromPlayer()
{
    if (!m_player)
        return ready(true);
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        std::optional<double> position;
        try {
            const QFuture<std::optional<double>> asking = self->m_player->positionSeconds();
            position = co_await asking;
        } catch (...) {
            position.reset();
        }
        if (!self)
            co_return true;
        const std::optional<double> offset = sources::offsetFromPlayer(self->m_editor, position);
        if (!offset)
            self->snack(
                QStringLiteral("Выберите фразу в списке и поставьте плеер туда, где она на самом деле начинается."));
        else
            self->shiftTo(*offset);
        co_return true;
    }(QPointer<TextSourcePanel>(this));
}

} // namespace vantrel::screens
