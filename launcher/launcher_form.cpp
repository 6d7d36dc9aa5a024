/*
 * Builds the launcher window's widgets by hand: a fixed picture band with the logo, a stretching
 * spacer and the close button, over a dark panel with the status label, a thin progress bar and a
 * centred hint. setupUi must run once before retranslateUi, since retranslateUi writes into the
 * labels setupUi creates; setupUi then calls it and connects slots by object name. That name match
 * is what ties "closeBtn" to the window's on_closeBtn_clicked. The widgets are parented under the
 * central widget, so Qt deletes them with the window.
 */
#include "launcher_form.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QProgressBar>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by both status labels; it repeats the family and size also set on the QFont and adds the
// white text colour.
const char kLabelStyle[] = "font-family: Microsoft YaHei;\nfont-size: 11pt;\ncolor: #FFFFFF;";

// The object name lets style selectors and connectSlotsByName find the label; the parent owns it.
QLabel* statusLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font;
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(11);
    font.setBold(false);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    label->setStyleSheet(QString::fromLatin1(kLabelStyle));
    return label;
}

} // namespace

void LauncherForm::setupUi(QMainWindow* window) {
    // A name the caller already gave the window is kept; only an unnamed one becomes "Launcher".
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("Launcher"));
    // Only a starting size: the Launcher constructor then fixes the size, scaled when the display
    // asks for it.
    window->resize(720, 513);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    verticalLayout_2 = new QVBoxLayout(centralwidget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    // No spacing and no margins, so the picture band and the lower panel meet edge to edge and
    // fill the window.
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    Topwidget = new QWidget(centralwidget);
    Topwidget->setObjectName(QStringLiteral("Topwidget"));
    // Equal minimum and maximum fix the band at 405 pixels; in the 513-pixel window this leaves
    // 108 for the lower panel.
    Topwidget->setMinimumHeight(405);
    Topwidget->setMaximumHeight(405);
    // The selector is plain QWidget, so descendants of the band would draw the same picture unless
    // they set their own border-image, as the logo label and the close button do.
    Topwidget->setStyleSheet(
        QStringLiteral("QWidget{\n\tborder-image:url(:/launcher/resource/pic_install_default.webp);\n}"));
    verticalLayout_3 = new QVBoxLayout(Topwidget);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    // No bottom margin, so the band's content may reach its lower edge.
    verticalLayout_3->setContentsMargins(9, 9, 9, 0);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    const QMargins styled = horizontalLayout->contentsMargins();
    // Only the left margin is zeroed, so the logo sits at the band's own 9-pixel inset while the
    // other sides keep the style's values.
    horizontalLayout->setContentsMargins(0, styled.top(), styled.right(), styled.bottom());
    lbIcon = new QLabel(Topwidget);
    lbIcon->setObjectName(QStringLiteral("lbIcon"));
    lbIcon->setFixedSize(100, 20);
    lbIcon->setStyleSheet(QStringLiteral("border-image:url(:/launcher/resource/logo_s.png);"));
    horizontalLayout->addWidget(lbIcon);
    // The expanding spacer pushes the close button to the right edge and keeps the logo at the
    // left.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    closeBtn = new QToolButton(Topwidget);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    // A fixed size keeps the button's picture at 32 by 28 instead of stretching with the layout.
    closeBtn->setFixedSize(32, 28);
    closeBtn->setCursor(QCursor(Qt::PointingHandCursor));
    // The hover and pressed names carry no extension; the image loader finds the
    // ".png" files for them.
    closeBtn->setStyleSheet(QStringLiteral(
        "QToolButton{border-image: url(:/launcher/resource/btn_window_close_normal.png);}\n"
        "QToolButton:hover{border-image: url(:/launcher/resource/btn_window_close_hover);}\n"
        "QToolButton:checked:hover{border-image: url(:/launcher/resource/btn_window_close_hover);}\n"
        "QToolButton:pressed,QToolButton:checked{border-image: url(:/launcher/resource/btn_window_close_press);}"));
    horizontalLayout->addWidget(closeBtn);
    verticalLayout_3->addLayout(horizontalLayout);
    // The expanding spacer below the top row keeps the logo and the close button at the top of the
    // band.
    verticalLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout_2->addWidget(Topwidget);

    widget = new QWidget(centralwidget);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setStyleSheet(QStringLiteral("background: #232F3D;"));
    verticalLayout_4 = new QVBoxLayout(widget);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setContentsMargins(20, 20, 20, 20);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Only the top margin is left to the style.
    verticalLayout->setContentsMargins(0, verticalLayout->contentsMargins().top(), 0, 0);
    checkLabel = statusLabel(widget, "checkLabel");
    verticalLayout->addWidget(checkLabel);
    progressBar = new QProgressBar(widget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // With the text hidden, a 4-pixel height shows only the coloured chunk over the translucent
    // groove.
    progressBar->setMaximumHeight(4);
    progressBar->setRange(0, 100);
    // Starting at 1 of 100 shows a sliver before the first progress report arrives.
    progressBar->setValue(1);
    progressBar->setTextVisible(false);
    progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{\nbackground: rgba(255,255,255,0.30);\n} \nQProgressBar::chunk{background:#47D5FF}"));
    verticalLayout->addWidget(progressBar);
    // A fixed 10-pixel gap between the bar and the hint, whatever the window's height.
    verticalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    checkLabel_2 = statusLabel(widget, "checkLabel_2");
    checkLabel_2->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(checkLabel_2);
    verticalLayout_4->addLayout(verticalLayout);
    verticalLayout_2->addWidget(widget);

    window->setCentralWidget(centralwidget);
    // Texts are set only now, after every label exists, since retranslateUi dereferences them.
    retranslateUi(window);
    // Wires slots named on_<objectName>_<signal> on the window; this is what connects the close
    // button's click to on_closeBtn_clicked.
    QMetaObject::connectSlotsByName(window);
}

void LauncherForm::retranslateUi(QMainWindow* window) {
    // Translated in the "Launcher" context declared by Q_DECLARE_TR_FUNCTIONS, so translation
    // files must use that context name.
    window->setWindowTitle(tr("启动游戏"));
    // The logo and the close button show only pictures, so their text stays empty.
    lbIcon->setText(QString());
    closeBtn->setText(QString());
    checkLabel->setText(tr("客户端正在检查更新..."));
    checkLabel_2->setText(tr("重要：云游戏需要优质网络，建议使用有线连接。"));
}
