#include "display_scale.h"
#include "log_handler.h"
#include "login_values.h"
#include "main_window.h"
#include "program_names.h"
#include "program_start.h"
#include "pub_fun.h"
#include "repair_context.h"
#include "single_application.h"
#include "tls_trust.h"
#include "tollis_resources.h"

#include <QDebug>

#include <cstdio>
#include <memory>

namespace {

// The tray daemon starts the tool as "Tollis Tollis <mode>"; a person who starts it
// otherwise gets this rather than a silent end.
const char kUsage[] = "usage: Tollis Tollis MODE\n"
                      "  MODE is one of\n"
                      "    repair    check the client's runtime components and repair them\n"
                      "    feedback  send a problem report with the client's logs\n"
                      "    quit      close a running Tollis\n";

constexpr int kUsageError = 2;

bool knownMode(const QString& mode) {
    return mode == nimbo::kRepairMessage || mode == nimbo::kFeedbackMessage || mode == nimbo::kQuitMessage;
}

} // namespace

int main(int argc, char* argv[]) {
    if (nimbo::asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!nimbo::displayOpens("Tollis"))
        return nimbo::kNoDisplayStatus;
    // A second start has forwarded its mode to the first by now, whatever it says.
    SingleApplication app(argc, argv, nimbo::kRepairServerName);
    const QStringList args = QCoreApplication::arguments().mid(1);
    // The running instance has taken the forwarded mode: that start did its work.
    if (args.size() >= 2 && app.alreadyRunning()) {
        if (!knownMode(args.at(1)))
            std::fprintf(stderr, "Tollis: unknown mode \"%s\"; the running Tollis ignores it\n%s",
                         args.at(1).toLocal8Bit().constData(), kUsage);
        return 0;
    }
    // The leading word first: "Tollis repair" lacks it rather than a mode.
    if (!args.isEmpty() && args.at(0) != QStringLiteral("Tollis")) {
        std::fprintf(stderr, "Tollis: the first argument must be \"Tollis\"\n%s", kUsage);
        return kUsageError;
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "Tollis: no mode given\n%s", kUsage);
        return kUsageError;
    }
    const QString mode = args.at(1);
    if (mode == nimbo::kQuitMessage)
        return 0;
    // An unknown mode still opens the window on its first page, the repair page.
    if (!knownMode(mode))
        std::fprintf(stderr, "Tollis: unknown mode \"%s\"; showing the repair page\n%s", mode.toLocal8Bit().constData(),
                     kUsage);

    nimbo::installPlainLogHandler();
    if (!app.startNote().isEmpty())
        qWarning().noquote() << "[Tollis]:" << app.startNote();
    tollis::initTollisResources();
    nimbo::trustExtraCaFileFromEnvironment();
    tollis::RepairContext& ctx = tollis::context();
    ctx.programFolder = nimbo::appDirPath();
    ctx.settings = tollis::readRepairSettings(ctx.programFolder);
    tollis::loadLoginTokens();
    const nimbo::DisplayScale scale = nimbo::scaleRule(nimbo::dpiScaleFactor());
    ctx.dpiFactor = scale.factor;
    ctx.dpiScaled = scale.scaled;
    qInfo().noquote() << "[Tollis]: start in mode" << mode;

    auto window = std::make_unique<MainWindow>();
    window->showSignleAppMainWindowSlot(mode);
    app.setMainWindow(window.get());
    QObject::connect(&app, &SingleApplication::messageReceived, window.get(), &MainWindow::showSignleAppMainWindowSlot);
    window->show();
    const int result = app.exec();
    window.reset();
    return result;
}
