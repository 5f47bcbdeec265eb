// The manual as the help window shows it: Qt's rich text must find every picture inside the file
// and nothing outside it, and every link inside it must lead to an anchor that exists.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

namespace {

// Returns an empty string when the file cannot be opened, so each test's emptiness assertion stops
// on a missing manual as well as on an empty one.
QString readManual()
{
    QFile file(QStringLiteral(PW_MANUAL_PATH));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(Manual, EveryPictureIsInsideTheFileAndDecodes)
{
    const QString html = readManual();
    ASSERT_FALSE(html.isEmpty());
    QTextDocument document;
    document.setHtml(html);

    int pictures = 0;
    // Qt keeps each picture as a fragment whose character format is an image format, so every
    // fragment of every block is visited.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            // Only a base64 PNG data URL carries its picture inside the HTML; any other name would
            // need a file next to the manual.
            EXPECT_TRUE(name.startsWith(QLatin1String("data:image/png;base64,")))
                << "a picture outside the file: " << name.left(80).toStdString();
            // Asks the document for the picture under its name, as the help window would; a null
            // QImage means the data did not decode.
            const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name));
            const QImage image = resource.value<QImage>();
            EXPECT_FALSE(image.isNull()) << "a picture that does not decode";
            ++pictures;
        }
    }
    EXPECT_GE(pictures, 6); // the application icon and the five tray pictures at least
}

TEST(Manual, LinksLeadToAnchorsOfTheManual)
{
    const QString html = readManual();
    ASSERT_FALSE(html.isEmpty());
    QSet<QString> anchors;
    // Anchors are taken from the raw HTML, and only those written as a name attribute on an a tag
    // are found.
    for (const auto& match :
         QRegularExpression(QStringLiteral("<a name=\"([^\"]+)\"")).globalMatch(html))
        anchors.insert(match.captured(1));
    int links = 0;
    for (const auto& match :
         QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(html)) {
        const QString target = match.captured(1);
        // ASSERT ends the test at the first link that leaves the manual; an empty href fails here
        // too.
        ASSERT_TRUE(target.startsWith(QLatin1Char('#')))
            << "a link out of the manual: " << target.toStdString();
        // mid(1) drops the '#', so a link to "#tray" needs an anchor named "tray".
        EXPECT_TRUE(anchors.contains(target.mid(1))) << "no anchor " << target.toStdString();
        ++links;
    }
    // Without at least one link, the loop above would pass without checking anything.
    EXPECT_GT(links, 0);
}

TEST(Manual, NoScriptsAndNoFilesBesideIt)
{
    const QString html = readManual();
    ASSERT_FALSE(html.isEmpty());
    EXPECT_FALSE(html.contains(QLatin1String("<script"), Qt::CaseInsensitive));
    // Every src attribute is checked, not only those of img tags.
    const QRegularExpression source(QStringLiteral("src=\"([^\"]*)\""));
    for (const auto& match : source.globalMatch(html))
        EXPECT_TRUE(match.captured(1).startsWith(QLatin1String("data:")))
            << "a picture outside the file: " << match.captured(1).left(80).toStdString();
}
