/*
 * Shows one card each for ffmpeg and the speech model and keeps their status lines current. The
 * constructor builds the widgets, draws them once and starts a refresh, with a busy indicator on
 * view until the first look-up has succeeded. The ffmpeg result reaches redraw() through the tools
 * notifier, the model through SetupScreenState and its changed signal. The cards get the same
 * refresh as their onChanged callback. Callbacks that may outlive the page hold QPointers and
 * copies of the environment instead of this.
 */
#include "media/setup/setup_screen.h"

#include "foundation/app_root.h"
#include "foundation/choose_work_root.h"
#include "media/setup/component_card.h"
#include "media/tools/tools_notifier.h"
#include "foundation/navigator.h"
#include "ui/page_column.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vantrel::media {

namespace {

constexpr int kColumnWidth = 720;

const QString kIntro = QStringLiteral(
    "Для работы Вантрела нужны ffmpeg (разбор и нарезка видео) и модель распознавания речи (если текста нет в "
    "субтитрах). С собой Вантрел их не несёт: скачивает по кнопке с их родных мест или ставит из файла.");

} // namespace

// Joins the version, stripped of its usual prefix, with where the tools came from. For example,
// "ffmpeg version 9.0.2" with source "path" becomes "9.0.2 — по PATH".
std::optional<QString> ffmpegStatus(const std::optional<ToolsLookup>& lookup)
{
    if (!lookup || !lookup->found())
        return std::nullopt;
    const MediaTools& tools = *lookup->found();
    QString version = tools.version;
    const QString prefix = QStringLiteral("ffmpeg version ");
    // A version text without the prefix is kept whole.
    if (const qsizetype at = version.indexOf(prefix); at >= 0)
        version.remove(at, prefix.size());
    QString where;
    // Any source other than "settings" and "path" is described as Vantrel's own download.
    if (tools.source == QLatin1String("settings"))
        where = QStringLiteral("из указанной папки");
    else if (tools.source == QLatin1String("path"))
        where = QStringLiteral("по PATH");
    else
        where = QStringLiteral("скачан Вантрелом");
    return version + QStringLiteral(" — ") + where;
}

SetupScreenEnv appSetupScreenEnv()
{
    SetupScreenEnv env;
    env.ffmpeg = ffmpegComponent();
    env.model = speechModelComponent();
    env.tools = appToolsSearchEnv();
    env.findModel = [] { return findSpeechModel(); };
    env.card = appComponentCardEnv();
    auto dialogs = foundation::widgetWorkRootDialogs();
    env.pickFolder = [dialogs](QWidget* parent, const QString& title, auto done) {
        dialogs->pickFolder(parent, title, std::move(done));
    };
    env.userDir = QDir::toNativeSeparators(foundation::AppRoot::userDir());
    return env;
}

SetupScreenState::SetupScreenState(SetupScreenEnv env, QObject* parent) : QObject(parent), m_env(std::move(env)) {}

// Static, with the environment passed by value, so that the search needs nothing from a page that
// may be closed before it ends.
QFuture<void> SetupScreenState::refresh(QPointer<SetupScreenState> state, SetupScreenEnv env)
{
    // Shared with the continuation below, because the promise must live on after this function has
    // returned its future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The application object as context runs the continuation in its thread and does not tie it to
    // the page's lifetime. Taking the QFuture instead of its value lets the continuation run after
    // a failed search too.
    findMediaTools(env.tools).then(QCoreApplication::instance(), [state, env, promise](QFuture<ToolsLookup> searched) {
        try {
            // The future has already finished, so this does not block; it rethrows an exception
            // stored by the search, which the catch below passes on to the returned future.
            searched.waitForFinished();
            std::optional<SpeechModelPaths> model = env.findModel ? env.findModel() : std::nullopt;
            // The QPointer is null once the state has been destroyed. Both fields are set before
            // the signal, since redraw() reads them.
            if (state) {
                state->m_modelPaths = std::move(model);
                state->m_loaded = true;
                emit state->changed();
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return promise->future();
}

SetupScreen::SetupScreen(SetupScreenEnv env, QWidget* parent)
    : ui::Page(QStringLiteral("Подготовка"), parent), m_state(new SetupScreenState(std::move(env), this))
{
    setObjectName(QStringLiteral("SetupScreen"));
    // Must precede the connections and redraw(), which dereferences the stack and both cards.
    build();
    connect(m_state, &SetupScreenState::changed, this, &SetupScreen::redraw);
    if (m_state->env().tools.notifier)
        connect(m_state->env().tools.notifier, &ToolsNotifier::changed, this, &SetupScreen::redraw);
    // Shows the busy indicator at once and picks up a result the notifier may already hold from an
    // earlier search.
    redraw();
    SetupScreenState::refresh(m_state, m_state->env());
}

SetupScreen::~SetupScreen() = default;

// Completes a copy of the common card environment with the two parts that belong to this page: the
// card's own folder action, and onChanged, which runs a full refresh of both components.
ComponentCardEnv SetupScreen::cardEnv(std::function<QFuture<std::optional<QString>>()> folderAction)
{
    ComponentCardEnv env = m_state->env().card;
    env.folderAction = std::move(folderAction);
    QPointer<SetupScreenState> state(m_state);
    const SetupScreenEnv screenEnv = m_state->env();
    env.onChanged = [state, screenEnv] { return SetupScreenState::refresh(state, screenEnv); };
    return env;
}

void SetupScreen::build()
{
    m_stack = new QStackedWidget;
    auto* loading = new QWidget(m_stack);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setObjectName(QStringLiteral("loading"));
    // An equal minimum and maximum make QProgressBar show a busy animation instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(240);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    // Added first, so it has index 0 in the stack; the page with the cards becomes index 1.
    // redraw() switches by these numbers.
    m_stack->addWidget(loading);

    auto* page = new ui::PageColumn(kColumnWidth, m_stack);
    QWidget* column = page->column();
    QVBoxLayout* items = page->layout();
    auto* intro = ui::label(kIntro);
    intro->setObjectName(QStringLiteral("intro"));
    items->addWidget(intro);

    const SetupScreenEnv& env = m_state->env();
    QPointer<SetupScreen> self(this);
    const SetupScreenEnv copy = env;
    m_ffmpegCard = new ComponentCard(QStringLiteral("ffmpeg"), env.ffmpeg, cardEnv([self, copy] {
                                         return chooseToolsFolder(self.data(), copy.tools, copy.pickFolder);
                                     }),
                                     column);
    m_ffmpegCard->setObjectName(QStringLiteral("ffmpegCard"));
    m_modelCard = new ComponentCard(QStringLiteral("GigaAM v2 (русский)"), env.model, cardEnv([self, copy] {
                                        // pickModelFolder supplies the title and the completion
                                        // callback; this lambda adds the page as the dialog's
                                        // parent, or null if the page is gone.
                                        return pickModelFolder([self, copy](const QString& title, auto done) {
                                            copy.pickFolder(self.data(), title, std::move(done));
                                        });
                                    }),
                                    column);
    m_modelCard->setObjectName(QStringLiteral("modelCard"));
    items->addWidget(m_ffmpegCard);
    items->addWidget(m_modelCard);

    auto* footer = ui::selectableLabel(QStringLiteral("Всё ставится в ") + env.userDir, ui::TextRole::Small);
    footer->setObjectName(QStringLiteral("footer"));
    ui::setTextColor(footer, ui::colors().onSurfaceVariant);
    items->addWidget(footer);

    m_stack->addWidget(page);
    setBody(m_stack);
}

// Derives everything shown from the state and the notifier afresh, so it can run any number of
// times and for either signal.
void SetupScreen::redraw()
{
    m_stack->setCurrentIndex(m_state->loaded() ? 1 : 0);
    const ToolsNotifier* notifier = m_state->env().tools.notifier;
    // Without a notifier the card gets no status, just as when ffmpeg was not found.
    m_ffmpegCard->setStatus(ffmpegStatus(notifier ? notifier->value() : std::nullopt));
    const auto& model = m_state->modelPaths();
    m_modelCard->setStatus(model ? std::optional<QString>(QStringLiteral("найдена — ") + model->dir) : std::nullopt);
}

} // namespace vantrel::media

namespace vantrel::media {

QFuture<void> openSetupScreen(QWidget* caller, SetupScreenEnv env)
{
    // The page's constructor runs before the push, so the look-up has already been started when
    // pushPage receives it.
    return foundation::pushPage(caller, new SetupScreen(std::move(env)));
}

} // namespace vantrel::media
