#pragma once
#include <QCoreApplication>

class QHBoxLayout;
class QLabel;
class QMainWindow;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The launcher window's widgets: a picture band with the logo and the close button
// on top, the status line, progress bar and network hint below.
class LauncherForm {
    Q_DECLARE_TR_FUNCTIONS(Launcher)
public:
    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);

    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* Topwidget = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* lbIcon = nullptr;
    QToolButton* closeBtn = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* checkLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* checkLabel_2 = nullptr;
};
