/*
 * Builds the repair page's widget tree in code: a fixed 520 by 340 page with a title bar above a
 * stacked widget that holds two views. The first view is the start view (image, check button,
 * consent box); the second is the check-and-repair view with three status rows, a result line and
 * four lower buttons. The small helpers in the anonymous namespace create labels, buttons and rows
 * with their object names set. setupRepairForm writes each created widget into the matching
 * RepairForm pointer. Every widget gets a parent, and every parentless row layout is handed to a
 * parent layout, so Qt's parent-child ownership deletes them all with the page.
 */
#include "repair_form.h"

#include "line_label.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A fixed 16 by 16 label with no text, used for the spinner, success, warning and result icons;
// its content is not set here.
QLabel* iconLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(16, 16);
    return label;
}

// The same as iconLabel but with text and no fixed size, so the label sizes itself to its text.
QLabel* textLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// All four lower buttons share this fixed 120 by 36 size, so the row keeps the same spacing
// whichever of them are visible.
QPushButton* lowerButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(120, 36);
    return button;
}

// One check row: spinner, success and warning icons, the tip, a spacer.
QHBoxLayout* checkRow(QWidget* parent, const char* name, QLabel*& movie, QLabel*& success, QLabel*& warning,
                      QLabel*& tip, const char* movieName, const char* successName, const char* warningName,
                      const char* tipName, const QString& tipText) {
    // The four label pointers are written through references straight into the caller's RepairForm
    // fields. The row has no parent until addLayout takes it, so it must be added to a layout.
    auto* row = new QHBoxLayout();
    row->setObjectName(QString::fromLatin1(name));
    row->setSpacing(10);
    // A 20-pixel left margin, the same as the consent and result rows, so the icons of every row
    // line up in one column.
    row->setContentsMargins(20, 0, 0, 0);
    movie = iconLabel(parent, movieName);
    success = iconLabel(parent, successName);
    warning = iconLabel(parent, warningName);
    tip = textLabel(parent, tipName, tipText);
    row->addWidget(movie);
    row->addWidget(success);
    row->addWidget(warning);
    row->addWidget(tip);
    // The trailing stretch keeps the icons and tip packed to the left instead of spread across the
    // width.
    row->addStretch();
    return row;
}

// A 2 by 36 LineLabel placed between two check rows.
LineLabel* separator(QWidget* parent, const char* name) {
    auto* line = new LineLabel(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFixedSize(2, 36);
    return line;
}

// Wraps one widget in a parentless row with a 29-pixel left margin and a trailing stretch, so it
// sits left-aligned at that offset.
QHBoxLayout* indented(QWidget* widget) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(29, 0, 0, 0);
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

// The page must be non-null and this should run once per page, because a layout is installed on
// the page directly.
void setupRepairForm(RepairForm& f, QWidget* page) {
    page->setObjectName(QStringLiteral("RepairDialog"));
    page->setWindowTitle(QStringLiteral("Form"));
    // The page width, 520, equals the title widget's fixed width, so the title bar spans the whole
    // page.
    page->setFixedSize(520, 340);
    auto* outer = new QVBoxLayout(page);
    outer->setObjectName(QStringLiteral("verticalLayout_4"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    // The zero spacing and margins on both outer layouts let the background widget, and inside it
    // the title bar and stacked widget, fill the page edge to edge.
    f.backgroundWidget = new QWidget(page);
    f.backgroundWidget->setObjectName(QStringLiteral("backgroundWidget"));
    outer->addWidget(f.backgroundWidget);
    auto* column = new QVBoxLayout(f.backgroundWidget);
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    f.titleWidget = new QWidget(f.backgroundWidget);
    f.titleWidget->setObjectName(QStringLiteral("titleWidget"));
    f.titleWidget->setFixedSize(520, 40);
    auto* title = new QHBoxLayout(f.titleWidget);
    title->setObjectName(QStringLiteral("horizontalLayout_5"));
    title->setContentsMargins(10, 6, 6, 6);
    f.winTitle = textLabel(f.titleWidget, "winTitle", QStringLiteral("云游戏助手"));
    f.winTitle->setFixedSize(70, 19);
    f.closeBtn = new QPushButton(f.titleWidget);
    f.closeBtn->setObjectName(QStringLiteral("closeBtn"));
    // The close button has no text; the fixed size policy with a 32 by 28 minimum keeps it from
    // stretching in the title row.
    f.closeBtn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    f.closeBtn->setMinimumSize(32, 28);
    title->addWidget(f.winTitle);
    title->addStretch();
    title->addWidget(f.closeBtn);
    column->addWidget(f.titleWidget);

    // Views get stack indices in the order they are added: the start view 0, the check-and-repair
    // view 1.
    f.stackedWidget = new QStackedWidget(f.backgroundWidget);
    f.stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    column->addWidget(f.stackedWidget);

    // The start view.
    f.initPage = new QWidget(f.stackedWidget);
    f.initPage->setObjectName(QStringLiteral("initPage"));
    auto* init = new QVBoxLayout(f.initPage);
    init->setObjectName(QStringLiteral("verticalLayout_2"));
    init->setSpacing(0);
    init->setContentsMargins(0, 0, 0, 0);
    // An empty-text label fixed at 332 by 147 and centred; it gets no pixmap here.
    f.backgroundImg = textLabel(f.initPage, "backgroundImg", QString());
    f.backgroundImg->setFixedSize(332, 147);
    init->addWidget(f.backgroundImg, 0, Qt::AlignHCenter);
    init->addSpacing(24);
    f.repairBtn = new QPushButton(QStringLiteral("立即检测客户端"), f.initPage);
    f.repairBtn->setObjectName(QStringLiteral("repairBtn"));
    f.repairBtn->setFixedSize(140, 36);
    init->addWidget(f.repairBtn, 0, Qt::AlignHCenter);
    init->addSpacing(31);
    f.agreeCheckBox =
        new QCheckBox(QStringLiteral("同意采集客户端异常数据并上传（仅技术专家分析异常行为）"), f.initPage);
    f.agreeCheckBox->setObjectName(QStringLiteral("agreeCheckBox"));
    // The consent row has a bottom margin of 19, which separates the check box from the page's
    // lower edge.
    auto* consent = new QHBoxLayout();
    consent->setContentsMargins(20, 0, 0, 19);
    consent->addWidget(f.agreeCheckBox);
    consent->addStretch();
    init->addLayout(consent);
    // Index 0 of the stack.
    f.stackedWidget->addWidget(f.initPage);

    // The check and repair view.
    f.repairPage = new QWidget(f.stackedWidget);
    f.repairPage->setObjectName(QStringLiteral("repairPage"));
    auto* rows = new QVBoxLayout(f.repairPage);
    rows->setObjectName(QStringLiteral("verticalLayout_3"));
    rows->setSpacing(0);
    rows->setContentsMargins(0, 20, 0, 0);
    rows->addLayout(checkRow(f.repairPage, "libHorizontalLayout", f.libMovieLabel, f.libSuccessLabel, f.libWarningLabel,
                             f.libTipLabel, "libMovieLabel", "libSuccessLabel", "libWarningLabel", "libTipLabel",
                             QStringLiteral("正在检查依赖库")));
    f.lineLabel1 = separator(f.repairPage, "lineLabel1");
    rows->addLayout(indented(f.lineLabel1));
    rows->addLayout(checkRow(f.repairPage, "DXHorizontalLayout", f.DXMovieLabel, f.DXSuccessLabel, f.DXWarningLabel,
                             f.DXTipLabel, "DXMovieLabel", "DXSuccessLabel", "DXWarningLabel", "DXTipLabel",
                             QStringLiteral("正在校验云游戏Direct9.0支持")));
    f.lineLabel2 = separator(f.repairPage, "lineLabel2");
    rows->addLayout(indented(f.lineLabel2));
    // The third row and its separator lineLabel3 sit inside KBWidget, so that row and its line are
    // shown or hidden together.
    f.KBWidget = new QWidget(f.repairPage);
    f.KBWidget->setObjectName(QStringLiteral("KBWidget"));
    auto* kb = new QVBoxLayout(f.KBWidget);
    kb->setSpacing(0);
    kb->setContentsMargins(0, 0, 0, 0);
    kb->addLayout(checkRow(f.KBWidget, "KBHorizontalLayout", f.KBMovieLabel, f.KBSuccessLabel, f.KBWarningLabel,
                           f.KBTipLabel, "KBMovieLabel", "KBSuccessLabel", "KBWarningLabel", "KBTipLabel",
                           QStringLiteral("正在校验win7补丁")));
    f.lineLabel3 = separator(f.KBWidget, "lineLabel3");
    kb->addLayout(indented(f.lineLabel3));
    rows->addWidget(f.KBWidget);
    // The success and failure icons share one row ahead of the result tip, whose text starts
    // empty.
    auto* result = new QHBoxLayout();
    result->setObjectName(QStringLiteral("resoultHorizontalLayout"));
    result->setSpacing(10);
    result->setContentsMargins(20, 0, 0, 0);
    f.checkSuccessIconLabel = iconLabel(f.repairPage, "checkSuccessIconLabel");
    f.checkFailedIconLabel = iconLabel(f.repairPage, "checkFailedIconLabel");
    f.checkResultTipLabel = textLabel(f.repairPage, "checkResultTipLabel", QString());
    result->addWidget(f.checkSuccessIconLabel);
    result->addWidget(f.checkFailedIconLabel);
    result->addWidget(f.checkResultTipLabel);
    result->addStretch();
    rows->addLayout(result);
    // This stretch pushes the button row down to the bottom of the view, whatever the rows above
    // take up.
    rows->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_10"));
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 10, 20, 20);
    // The leading stretch and the 20-pixel right margin align the buttons to the right.
    buttons->addStretch();
    f.ReDetectionBtn = lowerButton(f.repairPage, "ReDetectionBtn", QStringLiteral("重新检测"));
    f.restartGameClientBtn = lowerButton(f.repairPage, "restartGameClientBtn", QStringLiteral("重启客户端"));
    f.exitBtn = lowerButton(f.repairPage, "exitBtn", QStringLiteral("退出"));
    f.repairingBtn = lowerButton(f.repairPage, "repairingBtn", QStringLiteral("立即修复客户端"));
    buttons->addWidget(f.ReDetectionBtn);
    buttons->addWidget(f.restartGameClientBtn);
    buttons->addWidget(f.exitBtn);
    buttons->addWidget(f.repairingBtn);
    rows->addLayout(buttons);
    // Index 1 of the stack.
    f.stackedWidget->addWidget(f.repairPage);
}
