/*
 * Builds the about page in one go, in the constructor, as a single scrolling column of blocks with
 * separators between them. Small helpers make the labels, padded blocks and centred rows; they
 * return widgets without a parent, and the layout that takes one gives it its parent. The texts
 * are read while the page is built, whereas the address behind a button is worked out when it is
 * pressed and handed to the `open` function the page was given. Once the constructor returns, the
 * click handlers are all that is left to run.
 */
#include "pages/about_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "i18n/i18n.h"
#include "nidora/build_config.h"
#include "style/theme.h"
#include "update/update_check.h"
#include "widgets/device_icons.h"
#include "widgets/widgets.h"

namespace nidora::pages {

namespace {

QString T(const char* key) { return QString::fromStdString(i18n::T(key)); }

QLabel* label(const QString& text, Qt::Alignment align, bool bold = false, bool italic = false, bool wrap = true) {
  // Plain text keeps a "<" in a translation visible as typed; the label's default format could
  // take it for rich text.
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(align);
  l->setWordWrap(wrap);
  // A copy of the label's own font is changed, so its family and size stay as they were.
  QFont f = l->font();
  f.setBold(bold);
  f.setItalic(italic);
  l->setFont(f);
  widgets::SpeakInWords(l, text);  // the catalogue's emoji are drawn, not said
  return l;
}

// Gives back two things: the widget to place in the page and, through `box`, the layout to fill.
// The caller's pointer is set during the call, so content can be added only afterwards.
QWidget* padded(QBoxLayout*& box) {
  auto* w = new QWidget();
  box = new QVBoxLayout(w);
  box->setContentsMargins(12, 12, 12, 12);
  return w;
}

// The two stretches share the spare width equally, so `w` keeps its preferred width in the middle
// instead of being drawn out across the page.
QWidget* centred(QWidget* w) {
  auto* row = new QWidget();
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addStretch();
  h->addWidget(w);
  h->addStretch();
  return row;
}

}  // namespace

AboutPage::AboutPage(bool mobile, widgets::OpenUrlFn open)
    : BasePage(i18n::T("page.about.title"), new QScrollArea(), {}, PageKindDefault) {
  // The cast holds because the initialiser above passes a QScrollArea as the content.
  auto* scroll = static_cast<QScrollArea*>(Content());
  scroll->setObjectName(QStringLiteral("aboutPage"));
  // The body follows the width of the viewport, so long labels wrap. With the horizontal bar
  // switched off, that is what keeps the text within reach on a narrow window.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget();
  auto* box = new QVBoxLayout(body);
  box->setContentsMargins(16, 16, 16, 16);

  // A button that opens the address `url` gives when pressed (looked up
  // then, not when built). The catalogue's labels begin with their own
  // emoji, which stands in for an icon.
  auto linkButton = [&](const char* textKey, const char* importance, std::function<QUrl()> url) {
    auto* b = new QPushButton(T(textKey));
    widgets::SpeakInWords(b, b->text());
    b->setProperty("importance", QString::fromLatin1(importance));
    // The handler runs after the constructor's locals are gone, so it owns copies of `open` and
    // `url`. With the button as context, the connection ends when the button does.
    QObject::connect(b, &QPushButton::clicked, b, [open, url = std::move(url)] { open(url()); });
    return b;
  };
  // Keeps the pointer, not a copy of the text, so `key` must be a string literal or something else
  // that lives as long as the button.
  auto catalogueUrl = [](const char* key) { return [key] { return QUrl(T(key)); }; };

  // 1. Title.
  auto* titleRow = new QWidget();
  auto* titleBox = new QHBoxLayout(titleRow);
  titleBox->setContentsMargins(0, 0, 0, 0);
  titleBox->addStretch();
  titleBox->addWidget(label(T("about.title"), Qt::AlignCenter, /*bold=*/true, false, false));
  titleBox->addWidget(label(QStringLiteral("—"), Qt::AlignCenter, false, false, false));
  titleBox->addWidget(label(QStringLiteral("0.2 beta"), Qt::AlignCenter, false, /*italic=*/true, false));
  titleBox->addStretch();
  auto* titleBlock = new QWidget();
  auto* title = new QVBoxLayout(titleBlock);
  title->setContentsMargins(0, 0, 0, 0);
  title->addWidget(titleRow);
  title->addWidget(label(T("about.subtitle"), Qt::AlignCenter, false, true));
  title->addWidget(label(T("about.desc"), Qt::AlignCenter));
  box->addWidget(titleBlock);
  box->addWidget(widgets::HorizontalSeparator(body));

  // 2. Manual.
  QBoxLayout* manual = nullptr;
  box->addWidget(padded(manual));
  auto* manualButton = linkButton("about.manual.label", "high", catalogueUrl("about.manual.url"));
  manualButton->setObjectName(QStringLiteral("aboutManual"));
  manual->addWidget(centred(manualButton));
  manual->addWidget(label(T("about.manual.hint"), Qt::AlignCenter, false, true));
  box->addWidget(widgets::HorizontalSeparator(body));

  // 3. Features.
  QBoxLayout* features = nullptr;
  box->addWidget(padded(features));
  features->addWidget(label(T("about.features.title"), Qt::AlignLeft, true));
  // The order here is the order on screen. Another feature needs its key in this list as well as
  // in the catalogue.
  for (const char* key :
       {"about.feature.1", "about.feature.2", "about.feature.3", "about.feature.4", "about.feature.5", "about.feature.6"})
    features->addWidget(label(T(key), Qt::AlignLeft));
  features->addWidget(widgets::HorizontalSeparator(body));
  features->addWidget(label(T("about.compatible.title"), Qt::AlignLeft, true));
  features->addWidget(label(T("about.compatible.body"), Qt::AlignLeft));
  // What the update check sends, and to whom.
  const QString endpointHost = QUrl(QString::fromUtf8(build::kUpdateUrl)).host();
  // The values fill the sentence by position: host, version, platform, time zone. A translation
  // has to expect them in that order.
  auto* privacy = label(QString::fromStdString(i18n::Tf("about.update_check.privacy", endpointHost.toStdString(),
                                                         update::kCurrentVersion, update::Platform(),
                                                         update::Timezone())),
                        Qt::AlignLeft, false, true);
  privacy->setObjectName(QStringLiteral("aboutUpdatePrivacy"));
  features->addWidget(privacy);
  box->addWidget(widgets::HorizontalSeparator(body));

  // 4. Disclaimer.
  QBoxLayout* disclaimer = nullptr;
  box->addWidget(padded(disclaimer));
  disclaimer->addWidget(label(T("about.disclaimer.body"), Qt::AlignCenter, false, true));
  auto* disclaimerButton =
      linkButton("about.disclaimer.link.label", "low", catalogueUrl("about.disclaimer.link.url"));
  disclaimerButton->setObjectName(QStringLiteral("aboutDisclaimer"));
  disclaimer->addWidget(centred(disclaimerButton));
  box->addWidget(widgets::HorizontalSeparator(body));

  // 5. Contact: side by side on a desktop, stacked on a phone.
  QBoxLayout* contact = nullptr;
  box->addWidget(padded(contact));
  contact->addWidget(label(T("about.feedback"), Qt::AlignCenter));
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("aboutContactRow"));
  // The direction is chosen once, from `mobile`: true puts the site button above the mail button,
  // false puts it to the left.
  auto* rowBox = new QBoxLayout(mobile ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, row);
  rowBox->setContentsMargins(0, 0, 0, 0);
  auto* site = linkButton("about.link.label", "high", catalogueUrl("about.link.url"));
  site->setObjectName(QStringLiteral("aboutSite"));
  // The address comes from the build settings, not from the catalogue, so it is the same in every
  // language; just the button's label is translated.
  auto* mail = linkButton("about.feedback.mail", "low", [] {
    return QUrl(QStringLiteral("mailto:") + QString::fromUtf8(build::kFeedbackEmail));
  });
  mail->setObjectName(QStringLiteral("aboutMail"));
  rowBox->addWidget(site);
  rowBox->addWidget(mail);
  contact->addWidget(centred(row));

  box->addWidget(widgets::HorizontalSeparator(body));

  // 6. Copyright.
  auto* copyright = label(T("app.copyright"), Qt::AlignCenter, false, true);
  copyright->setObjectName(QStringLiteral("aboutCopyright"));
  box->addWidget(copyright);
  // Takes the spare height on a tall window, so the blocks stay together at the top.
  box->addStretch();
  // Done last: QScrollArea wants the widget's layout in place before it is handed over. From here
  // the scroll area owns the body and everything in it.
  scroll->setWidget(body);
}

std::shared_ptr<AboutPage> NewAboutPage(bool mobile, widgets::OpenUrlFn open) {
  return std::make_shared<AboutPage>(mobile, std::move(open));
}

}  // namespace nidora::pages
