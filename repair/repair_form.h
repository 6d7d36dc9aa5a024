/*
 * Declares a plain holder of pointers to the repair page's widgets, and the function that creates
 * those widgets. Every pointer stays null until setupRepairForm fills it in. The widgets belong to
 * the page through Qt parenting, and the struct never deletes them.
 */
#pragma once

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class LineLabel;

// The repair page's widgets, named as the page's style sheet and tests know them.
struct RepairForm {
    QWidget* backgroundWidget = nullptr;
    QWidget* titleWidget = nullptr;
    QLabel* winTitle = nullptr;
    QPushButton* closeBtn = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* initPage = nullptr;
    QLabel* backgroundImg = nullptr;
    QPushButton* repairBtn = nullptr;
    QCheckBox* agreeCheckBox = nullptr;
    QWidget* repairPage = nullptr;
    QLabel *libMovieLabel = nullptr, *libSuccessLabel = nullptr, *libWarningLabel = nullptr, *libTipLabel = nullptr;
    // lineLabel3 is created inside KBWidget, so it follows that widget's visibility; the other two
    // lines sit directly on the repair page.
    LineLabel *lineLabel1 = nullptr, *lineLabel2 = nullptr, *lineLabel3 = nullptr;
    QLabel *DXMovieLabel = nullptr, *DXSuccessLabel = nullptr, *DXWarningLabel = nullptr, *DXTipLabel = nullptr;
    QWidget* KBWidget = nullptr;
    QLabel *KBMovieLabel = nullptr, *KBSuccessLabel = nullptr, *KBWarningLabel = nullptr, *KBTipLabel = nullptr;
    QLabel *checkSuccessIconLabel = nullptr, *checkFailedIconLabel = nullptr, *checkResultTipLabel = nullptr;
    QPushButton *ReDetectionBtn = nullptr, *restartGameClientBtn = nullptr, *exitBtn = nullptr, *repairingBtn = nullptr;
};

// Must run before any pointer in the form is read.
void setupRepairForm(RepairForm& form, QWidget* page);
