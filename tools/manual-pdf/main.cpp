// tavik-manual-pdf: turns the user manual's Markdown into the PDF that the
// program opens from its Help action. Qt's own Markdown reader and PDF
// writer do the work, so the build needs nothing beyond the toolkit: a title
// page, a table of contents, numbered chapters and sections, tables, code
// blocks, pictures scaled to the page, and page numbers in the footer.
//
//   tavik-manual-pdf [--title T] [--subtitle S] [--document N] [--version V]
//                    [--logo PNG] manual.md out.pdf
//
// Runs without a display (QT_QPA_PLATFORM=offscreen). Pictures are looked
// up relative to the Markdown file.

#include <QAbstractTextDocumentLayout>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <cstdio>
#include <vector>

namespace {

// ---- Page geometry (A4, at the writer's resolution) ------------------------

constexpr int kDpi = 300;
constexpr qreal kMarginLeftMm = 22;
constexpr qreal kMarginRightMm = 22;
constexpr qreal kMarginTopMm = 20;
constexpr qreal kMarginBottomMm = 24;
constexpr qreal kFooterFromBottomMm = 12;

// Painter coordinates: device pixels.
qreal mm(qreal millimetres) {
    return millimetres * kDpi / 25.4;
}

// Lengths inside a text document (margins, paddings, tab stops, picture
// sizes) count in pixels at 96 per inch; the layout scales them to the
// device itself. The page size is the exception: device pixels.
qreal docMm(qreal millimetres) {
    return millimetres * 96 / 25.4;
}

qreal toDoc(qreal devicePixels) {
    return devicePixels * 96 / kDpi;
}

struct Page {
    qreal width;   // whole sheet, device pixels
    qreal height;
    QRectF body() const {
        return QRectF(mm(kMarginLeftMm), mm(kMarginTopMm),
                      width - mm(kMarginLeftMm) - mm(kMarginRightMm),
                      height - mm(kMarginTopMm) - mm(kMarginBottomMm));
    }
};

const QString kSans = QStringLiteral("DejaVu Sans");
const QString kMono = QStringLiteral("DejaVu Sans Mono");
const QColor kHeadingColour(0x1f, 0x3a, 0x5f);
const QColor kRuleColour(0xb0, 0xb8, 0xc4);

// ---- Document preparation --------------------------------------------------

struct Heading {
    int level;
    QString number;  // "3", "3.2"
    QString title;
    int block;       // block number in the body document
};

QFont font(const QString& family, qreal points, bool bold = false) {
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    // No ligatures: "fi" must stay two letters for searching and copying.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// Numbers chapters (#) and sections (##), styles all headings, and starts
// every chapter on a new page. Returns the headings for the contents.
std::vector<Heading> styleHeadings(QTextDocument& doc) {
    std::vector<Heading> headings;
    int chapter = 0;
    int section = 0;
    bool firstChapter = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 0) continue;

        QString number;
        if (level == 1) {
            number = QString::number(++chapter);
            section = 0;
        } else if (level == 2) {
            number = QStringLiteral("%1.%2").arg(chapter).arg(++section);
        }
        const QString title = block.text();

        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        blockFormat.setTopMargin(level == 1 ? 0 : docMm(level == 2 ? 5 : 3.5));
        blockFormat.setBottomMargin(docMm(level == 1 ? 5 : 1.5));
        if (level == 1 && !firstChapter) {
            blockFormat.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        }
        if (level == 1) firstChapter = false;
        cursor.setBlockFormat(blockFormat);

        QTextCharFormat charFormat;
        charFormat.setFont(font(kSans, level == 1 ? 20 : level == 2 ? 14 : 11.5, true));
        charFormat.setForeground(kHeadingColour);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(charFormat);
        if (!number.isEmpty()) {
            cursor.movePosition(QTextCursor::StartOfBlock);
            cursor.insertText(number + QStringLiteral("  "), charFormat);
        }
        if (level <= 2) headings.push_back({level, number, title, block.blockNumber()});
    }
    return headings;
}

// Code blocks in a tinted box with a fixed-pitch font; tables with thin
// rules; pictures loaded from beside the Markdown file and fitted to the
// text width.
bool styleBody(QTextDocument& doc, const QDir& baseDir, qreal textWidth) {
    // The Markdown reader marks code with the system's fixed font family,
    // whatever that is here; nothing else has a family of its own yet.
    const QString readerMono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const auto isCode = [&](const QTextCharFormat& format) {
        return format.fontFixedPitch() ||
               (!format.fontFamily().isEmpty() && format.fontFamily() == readerMono);
    };
    bool ok = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        if (blockFormat.hasProperty(QTextFormat::BlockCodeFence)) {
            QTextCursor cursor(block);
            blockFormat.setBackground(QColor(0xf0, 0xf2, 0xf5));
            blockFormat.setLeftMargin(docMm(3));
            blockFormat.setTopMargin(docMm(0.5));
            blockFormat.setBottomMargin(docMm(0.5));
            cursor.setBlockFormat(blockFormat);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat charFormat = fragment.charFormat();
            if (isCode(charFormat)) {
                QTextCursor cursor(&doc);
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(),
                                   QTextCursor::KeepAnchor);
                QTextCharFormat mono;
                mono.setFontFamily(kMono);
                mono.setFontFixedPitch(true);
                mono.setFontPointSize(9);
                cursor.mergeCharFormat(mono);
            }
            if (!charFormat.isImageFormat()) continue;
            QTextImageFormat image = charFormat.toImageFormat();
            const QString path = baseDir.absoluteFilePath(image.name());
            const QImage picture(path);
            if (picture.isNull()) {
                std::fprintf(stderr, "tavik-manual-pdf: cannot read picture %s\n",
                             qPrintable(path));
                ok = false;
                continue;
            }
            doc.addResource(QTextDocument::ImageResource, QUrl(image.name()), picture);
            // Screen pixels at 96 per inch, at most the text width.
            qreal width = picture.width();
            if (width > toDoc(textWidth)) width = toDoc(textWidth);
            image.setWidth(width);
            image.setHeight(width * picture.height() / picture.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }

    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* const table = qobject_cast<QTextTable*>(frame);
        if (!table) continue;
        QTextTableFormat format = table->format();
        format.setBorder(1);
        format.setBorderBrush(kRuleColour);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(docMm(1.5));
        format.setCellSpacing(0);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setTopMargin(docMm(1.5));
        format.setBottomMargin(docMm(2.5));
        table->setFormat(format);
        // The header row stands out.
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            QTextCharFormat header = cell.format();
            header.setBackground(QColor(0xe4, 0xe9, 0xf0));
            header.setFontWeight(QFont::Bold);
            cell.setFormat(header);
            QTextCursor text = cell.firstCursorPosition();
            text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            text.mergeCharFormat(bold);
        }
    }
    return ok;
}

// The page of the body that a block starts on, counted from 0.
int pageOf(QTextDocument& doc, int blockNumber) {
    const QTextBlock block = doc.findBlockByNumber(blockNumber);
    const qreal top = doc.documentLayout()->blockBoundingRect(block).top();
    return int(top / doc.pageSize().height());
}

void buildContents(QTextDocument& toc, const std::vector<Heading>& headings,
                   const std::vector<int>& pages, qreal textWidth) {
    toc.clear();
    QTextCursor cursor(&toc);
    QTextBlockFormat titleFormat;
    titleFormat.setBottomMargin(docMm(6));
    QTextCharFormat titleChars;
    titleChars.setFont(font(kSans, 20, true));
    titleChars.setForeground(kHeadingColour);
    cursor.setBlockFormat(titleFormat);
    cursor.insertText(QStringLiteral("Contents"), titleChars);

    for (size_t i = 0; i < headings.size(); ++i) {
        const Heading& h = headings[i];
        QTextBlockFormat line;
        const qreal indent = h.level == 1 ? 0 : docMm(8);
        line.setLeftMargin(indent);
        line.setTopMargin(h.level == 1 ? docMm(2.5) : docMm(0.6));
        // Tab positions count from the block's margin; a stop right at the
        // edge would push the number onto a line of its own.
        line.setTabPositions(
            {QTextOption::Tab(toDoc(textWidth) - indent - docMm(0.5), QTextOption::RightTab)});
        QTextCharFormat chars;
        chars.setFont(font(kSans, h.level == 1 ? 11 : 10, h.level == 1));
        cursor.insertBlock(line, chars);
        cursor.insertText(h.number + QStringLiteral("  ") + h.title + QLatin1Char('\t') +
                          QString::number(pages[i]));
    }
}

// ---- Painting --------------------------------------------------------------

void paintFooter(QPainter& painter, const Page& page, const QString& left, int number) {
    painter.save();
    const QRectF body = page.body();
    const qreal y = page.height - mm(kFooterFromBottomMm);
    painter.setPen(QPen(kRuleColour, mm(0.2)));
    painter.drawLine(QPointF(body.left(), y - mm(5)), QPointF(body.right(), y - mm(5)));
    painter.setFont(font(kSans, 8));
    painter.setPen(QColor(0x55, 0x5f, 0x6d));
    const QRectF line(body.left(), y - mm(4), body.width(), mm(5));
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, left);
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Page %1").arg(number));
    painter.restore();
}

// Paints every page of `doc`, numbering them from `firstNumber`.
int paintDocument(QPdfWriter& writer, QPainter& painter, QTextDocument& doc, const Page& page,
                  const QString& footer, int firstNumber) {
    const QRectF body = page.body();
    const int count = doc.pageCount();
    for (int i = 0; i < count; ++i) {
        writer.newPage();
        painter.save();
        painter.translate(body.left(), body.top() - i * body.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, i * body.height(), body.width(), body.height());
        painter.setClipRect(context.clip);
        doc.documentLayout()->draw(&painter, context);
        painter.restore();
        paintFooter(painter, page, footer, firstNumber + i);
    }
    return count;
}

void paintTitlePage(QPainter& painter, const Page& page, const QImage& logo, const QString& title,
                    const QString& subtitle, const QString& document, const QString& version) {
    const QRectF body = page.body();
    qreal y = body.top() + body.height() * 0.22;
    if (!logo.isNull()) {
        const qreal side = mm(32);
        painter.drawImage(QRectF(body.center().x() - side / 2, y, side, side), logo);
        y += side + mm(12);
    }
    painter.setPen(kHeadingColour);
    painter.setFont(font(kSans, 30, true));
    painter.drawText(QRectF(body.left(), y, body.width(), mm(16)), Qt::AlignCenter, title);
    y += mm(18);
    painter.setFont(font(kSans, 18));
    painter.drawText(QRectF(body.left(), y, body.width(), mm(10)), Qt::AlignCenter, subtitle);
    y += mm(22);
    painter.setPen(QPen(kRuleColour, mm(0.4)));
    painter.drawLine(QPointF(body.left() + body.width() * 0.25, y),
                     QPointF(body.right() - body.width() * 0.25, y));
    y += mm(8);
    painter.setPen(QColor(0x33, 0x3b, 0x46));
    painter.setFont(font(kSans, 11));
    painter.drawText(QRectF(body.left(), y, body.width(), mm(7)), Qt::AlignCenter,
                     QStringLiteral("For technicians installing and servicing fibre-optic "
                                    "extender modules"));
    y += mm(12);
    QStringList lines;
    if (!document.isEmpty()) lines << QStringLiteral("Document %1").arg(document);
    if (!version.isEmpty()) lines << QStringLiteral("Software version %1").arg(version);
    painter.setFont(font(kSans, 10));
    for (const QString& line : lines) {
        painter.drawText(QRectF(body.left(), y, body.width(), mm(6)), Qt::AlignCenter, line);
        y += mm(6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes the user manual's PDF from Markdown."));
    parser.addHelpOption();
    const QCommandLineOption titleOption(QStringLiteral("title"), QStringLiteral("Title."),
                                         QStringLiteral("text"), QStringLiteral("Manual"));
    const QCommandLineOption subtitleOption(QStringLiteral("subtitle"), QStringLiteral("Subtitle."),
                                            QStringLiteral("text"));
    const QCommandLineOption documentOption(QStringLiteral("document"),
                                            QStringLiteral("Document number."),
                                            QStringLiteral("text"));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Software version."),
                                           QStringLiteral("text"));
    const QCommandLineOption logoOption(QStringLiteral("logo"),
                                        QStringLiteral("Picture for the title page."),
                                        QStringLiteral("png"));
    parser.addOptions({titleOption, subtitleOption, documentOption, versionOption, logoOption});
    parser.addPositionalArgument(QStringLiteral("manual.md"), QStringLiteral("Markdown source."));
    parser.addPositionalArgument(QStringLiteral("out.pdf"), QStringLiteral("PDF to write."));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2) parser.showHelp(2);

    QFile source(args[0]);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tavik-manual-pdf: cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());
    const QString title = parser.value(titleOption);
    const QString subtitle = parser.value(subtitleOption);

    // The writer first: the documents lay out for its resolution, so point
    // sizes come out right on paper.
    const QString output = args[1];
    QDir().mkpath(QFileInfo(output).path());
    QPdfWriter writer(output);
    writer.setResolution(kDpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(subtitle.isEmpty() ? title : title + QStringLiteral(" - ") + subtitle);
    writer.setCreator(QStringLiteral("tavik-manual-pdf"));
    const Page page{qreal(writer.width()), qreal(writer.height())};
    const QRectF body = page.body();

    const auto prepare = [&](QTextDocument& doc) {
        doc.documentLayout()->setPaintDevice(&writer);
        doc.setDefaultFont(font(kSans, 10));
        doc.setDocumentMargin(0);
        doc.setPageSize(body.size());
    };

    QTextDocument manual;
    prepare(manual);
    manual.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    // Code first: it is recognised by the reader's own fonts, which the
    // headings' styling would blur.
    if (!styleBody(manual, QFileInfo(args[0]).absoluteDir(), body.width())) return 1;
    const std::vector<Heading> headings = styleHeadings(manual);
    if (headings.empty()) {
        std::fprintf(stderr, "tavik-manual-pdf: %s has no headings\n", qPrintable(args[0]));
        return 1;
    }
    manual.setPageSize(body.size());  // lays the body out again

    // The contents' length does not depend on the numbers in it, so it is
    // laid out once to count its pages and once more with the real numbers.
    QTextDocument contents;
    prepare(contents);
    std::vector<int> pages(headings.size(), 0);
    buildContents(contents, headings, pages, body.width());
    const int firstBodyPage = 2 + contents.pageCount();
    for (size_t i = 0; i < headings.size(); ++i) {
        pages[i] = firstBodyPage + pageOf(manual, headings[i].block);
    }
    buildContents(contents, headings, pages, body.width());

    QPainter painter;
    if (!painter.begin(&writer)) {
        std::fprintf(stderr, "tavik-manual-pdf: cannot write %s\n", qPrintable(output));
        return 1;
    }
    const QImage logo = parser.isSet(logoOption) ? QImage(parser.value(logoOption)) : QImage();
    paintTitlePage(painter, page, logo, title, subtitle, parser.value(documentOption),
                   parser.value(versionOption));
    const QString footer = title + QStringLiteral(" - ") + subtitle;
    // newPage() comes before each page, so the title page stays on its own.
    const int tocPages = paintDocument(writer, painter, contents, page, footer, 2);
    paintDocument(writer, painter, manual, page, footer, 2 + tocPages);
    painter.end();
    return 0;
}
