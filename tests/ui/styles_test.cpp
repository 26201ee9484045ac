// Tests of the stylesheet constants, the pixel and point-size rules and the stylesheet rewriting.
#include "ui/styles.h"

#include <QLabel>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Checks the stylesheet rewriting by comparing text, with window widths turned into scale factors
// so that 750 pixels means full size. The first tests cover the rounding of pixels and points,
// then single declarations go through rewrite(), and after that whole constants are scaled. The
// tests of the constants walk the table from all_constants(); one checks their written form, the
// other feeds them to Qt and gathers its complaints in captured_warnings through a temporary
// message handler.
double scale_for(int width)
{
    return width / 750.0;
}

// The one declaration a rule rewrites, run alone through the scaling rules.
QString rewrite(int width, const char* declaration)
{
    return scaled_stylesheet(scale_for(width), QString::fromLatin1(declaration));
}

const std::vector<std::pair<const char*, const QString*>>& all_constants()
{
    // Holds pointers, so the strings are read when a test uses them and not while this table is
    // built. A new constant has to be added here by hand to be covered by the tests that walk the
    // table.
    static const std::vector<std::pair<const char*, const QString*>> constants = {
        {"MAIN_WINDOW_STYLESHEET", &MAIN_WINDOW_STYLESHEET},
        {"TITLE_BAR_STYLESHEET", &TITLE_BAR_STYLESHEET},
        {"WINDOW_CONTROL_BUTTON_STYLESHEET", &WINDOW_CONTROL_BUTTON_STYLESHEET},
        {"LAUNCHER_UPDATE_WIDGET_STYLESHEET", &LAUNCHER_UPDATE_WIDGET_STYLESHEET},
        {"STATUS_FRAME_STYLESHEET", &STATUS_FRAME_STYLESHEET},
        {"GAME_DIR_CONTAINER_STYLESHEET", &GAME_DIR_CONTAINER_STYLESHEET},
        {"GAME_DIR_PREFIX_LABEL_STYLESHEET", &GAME_DIR_PREFIX_LABEL_STYLESHEET},
        {"GAME_DIR_LABEL_STYLESHEET", &GAME_DIR_LABEL_STYLESHEET},
        {"CONTEXT_MENU_STYLESHEET", &CONTEXT_MENU_STYLESHEET},
        {"BUTTON_STYLESHEET", &BUTTON_STYLESHEET},
        {"WHATSAPP_BUTTON_STYLESHEET", &WHATSAPP_BUTTON_STYLESHEET},
        {"UPDATE_BUTTON_STYLESHEET", &UPDATE_BUTTON_STYLESHEET},
        {"ALREADY_UPDATED_BUTTON_STYLESHEET", &ALREADY_UPDATED_BUTTON_STYLESHEET},
        {"PROGRESS_BAR_STYLESHEET", &PROGRESS_BAR_STYLESHEET},
        {"STATUS_LABEL_STYLESHEET", &STATUS_LABEL_STYLESHEET},
        {"PLAY_BUTTON_RPG_STYLESHEET", &PLAY_BUTTON_RPG_STYLESHEET},
        {"MESSAGE_BOX_STYLESHEET", &MESSAGE_BOX_STYLESHEET},
        {"UNINSTALL_YES_BUTTON_STYLESHEET", &UNINSTALL_YES_BUTTON_STYLESHEET},
        {"UNINSTALL_NO_BUTTON_STYLESHEET", &UNINSTALL_NO_BUTTON_STYLESHEET},
    };
    return constants;
}

// Global because qInstallMessageHandler() takes a plain function pointer, which cannot carry a
// capture. The test that uses it clears it first.
QStringList captured_warnings;

// While installed, this replaces the previous handler and passes nothing on, so messages that do
// not match the filter are dropped for that time.
void capture_messages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Only Qt's stylesheet complaints; unrelated start-up notes (fonts, runtime dir) may appear here.
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive))
        captured_warnings << message;
}

}  // namespace

TEST(ScalePixels, TruncatesTheDoubleProductWithAFloorOfOne)
{
    struct Case {
        int width;
        int value;
        int expected;
    };
    // Truncation follows the binary product, not the exact fraction: 450 * 395 / 750 is 237 on
    // paper, but multiplying by the rounded factor lands just below it and gives 236. At width 288
    // the factor is 0.384, so 2 becomes 0.768, truncates to 0 and is lifted to 1; even 0 becomes
    // 1.
    const Case cases[] = {
        {750, 12, 12}, {750, 450, 450},
        // 50 * 0.58 is 28.999999999999996 in double precision.
        {435, 50, 28},
        {395, 450, 236},
        {575, 12, 9},  {575, 24, 18},
        {288, 4, 1},   {288, 1, 1},   {288, 2, 1}, {288, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scale_pixels(scale_for(c.width), c.value), c.expected) << "width " << c.width << " value " << c.value;
}

TEST(PointSizeText, OneDecimalWithHalvesRoundedUp)
{
    // 8.049 guards against rounding twice: going through 8.05 would end at 8.1 instead of 8.0.
    const std::pair<double, const char*> cases[] = {
        {12.0, "12.0pt"}, {9.75, "9.8pt"},  {8.75, "8.8pt"},  {9.84, "9.8pt"}, {9.2, "9.2pt"},
        {8.0, "8.0pt"},   {8.5, "8.5pt"},   {10.16, "10.2pt"}, {7.5, "7.5pt"}, {8.049, "8.0pt"},
        // Products that land on a half only a hair below it in binary.
        {10.5 * (625 / 750.0), "8.8pt"},
        {9.75 * (750 / 750.0), "9.8pt"},
        {10.5 * (650 / 750.0), "9.1pt"},
    };
    for (const auto& [points, expected] : cases)
        EXPECT_EQ(point_size_text(points), QString::fromLatin1(expected)) << points;
}

TEST(ScaledStylesheet, WorkedValuesForEachRule)
{
    // One column for each rewriting rule, in the order of the expectations below. The fourth holds
    // the text after all rules have run, since its result can be matched again by the fifth.
    struct Row {
        int width;
        const char* rule1;
        const char* rule2;
        const char* rule3;
        const char* rule4_final;
        const char* rule5;
        const char* rule6;
        const char* rule7;
        const char* rule8;
    };
    // The font sizes start from 12, 10.5 and 9.75 points and have lower bounds of 9, 8.5 and 8. At
    // width 575 the factor is 0.7667, so 10.5 becomes 8.05 and is lifted to 8.5, while 12 becomes
    // 9.2 and stays. At 288, 12 would become 4.6 and is lifted to 9.0.
    const Row rows[] = {
        {750, "12.0pt", "10.5pt", "9.8pt", "12px 24px", "10px 20px", "8px 12px", "8px", "4px"},
        {575, "9.2pt", "8.5pt", "8.0pt", "9px 18px", "7px 15px", "6px 9px", "6px", "3px"},
        {635, "10.2pt", "8.9pt", "8.3pt", "8px 16px", "8px 16px", "6px 10px", "6px", "3px"},
        {288, "9.0pt", "8.5pt", "8.0pt", "4px 9px", "3px 7px", "3px 4px", "3px", "1px"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.width);
        EXPECT_EQ(rewrite(r.width, "font-size: 16px;"), QStringLiteral("font-size: %1;").arg(r.rule1));
        EXPECT_EQ(rewrite(r.width, "font-size: 14px;"), QStringLiteral("font-size: %1;").arg(r.rule2));
        EXPECT_EQ(rewrite(r.width, "font-size: 13px;"), QStringLiteral("font-size: %1;").arg(r.rule3));
        EXPECT_EQ(rewrite(r.width, "padding: 12px 24px;"), QStringLiteral("padding: %1;").arg(r.rule4_final));
        EXPECT_EQ(rewrite(r.width, "padding: 10px 20px;"), QStringLiteral("padding: %1;").arg(r.rule5));
        EXPECT_EQ(rewrite(r.width, "padding: 8px 12px;"), QStringLiteral("padding: %1;").arg(r.rule6));
        EXPECT_EQ(rewrite(r.width, "padding: 8px;"), QStringLiteral("padding: %1;").arg(r.rule7));
        EXPECT_EQ(rewrite(r.width, "border-radius: 4px;"), QStringLiteral("border-radius: %1;").arg(r.rule8));
    }
}

// The double rewrite needs the first result to be exactly 10 and 20. At 625 the products are 10
// and 20; at 656 they are 10.496 and 20.99, which truncate to the same pair.
TEST(ScaledStylesheet, LargePaddingIsRewrittenTwiceBetweenWidths625And656)
{
    // Rule 4 writes "padding: 10px 20px;" there, which rule 5 then rewrites again.
    for (int width = 620; width <= 660; ++width) {
        const double s = scale_for(width);
        QString expected;
        // The second pass multiplies 20 by the factor again: at 637 that is 16.99, giving 16, and
        // at 638 it is 17.01, giving 17. The vertical 10 becomes 8 over the whole range.
        if (width >= 625 && width <= 637)
            expected = QStringLiteral("padding: 8px 16px;");
        else if (width >= 638 && width <= 656)
            expected = QStringLiteral("padding: 8px 17px;");
        else
            expected = QStringLiteral("padding: %1px %2px;").arg(int(12 * s)).arg(int(24 * s));
        for (const QString* constant : {&UPDATE_BUTTON_STYLESHEET, &ALREADY_UPDATED_BUTTON_STYLESHEET})
            EXPECT_TRUE(scaled_stylesheet(s, *constant).contains(expected)) << "width " << width;
    }
    // The widths just outside miss the pair by one number: 624 gives 9.98 and 19.97, so 9 and 19,
    // and 657 gives 10.5 and 21.02, so 10 and 21.
    EXPECT_EQ(rewrite(624, "padding: 12px 24px;"), QStringLiteral("padding: 9px 19px;"));
    EXPECT_EQ(rewrite(657, "padding: 12px 24px;"), QStringLiteral("padding: 10px 21px;"));
}

TEST(ScaledStylesheet, LeavesEverythingElseAlone)
{
    // Near misses of the rules: no space after the colon, a longer padding list that begins with
    // 8px, a font size without a rule, a radius of 40px that begins like 4px, and the radius of a
    // single corner.
    const QString untouched = QStringLiteral(
        "QLabel {\n    border-top-left-radius: 3px;\n    min-width: 80px;\n    margin-bottom: 10px;\n"
        "    padding:8px;\n    font-size:14px;\n    padding: 8px 50px 8px 0px;\n    font-size: 15px;\n"
        "    border-radius: 40px;\n}\n");
    for (int width : {288, 575, 635, 750})
        EXPECT_EQ(scaled_stylesheet(scale_for(width), untouched), untouched) << width;
}

// With a factor of 1 the paddings and radii are rewritten to their own values, so the difference
// left is the change from pixels to points. 13px stands for 9.75 points, hence 9.8pt.
TEST(ScaledStylesheet, AtFullWidthOnlyFontSizesChange)
{
    for (const QString* constant : {&GAME_DIR_CONTAINER_STYLESHEET, &GAME_DIR_PREFIX_LABEL_STYLESHEET,
                                    &GAME_DIR_LABEL_STYLESHEET, &BUTTON_STYLESHEET, &WHATSAPP_BUTTON_STYLESHEET,
                                    &UPDATE_BUTTON_STYLESHEET, &ALREADY_UPDATED_BUTTON_STYLESHEET}) {
        QString expected = *constant;
        expected.replace(QStringLiteral("font-size: 16px;"), QStringLiteral("font-size: 12.0pt;"));
        expected.replace(QStringLiteral("font-size: 14px;"), QStringLiteral("font-size: 10.5pt;"));
        expected.replace(QStringLiteral("font-size: 13px;"), QStringLiteral("font-size: 9.8pt;"));
        EXPECT_EQ(scaled_stylesheet(1.0, *constant), expected);
    }
}

TEST(ScaledStylesheet, ScaledButtonsOfANarrowWindow)
{
    // At 575, padding 10 and 20 become 7.67 and 15.33, radius 4 becomes 3.07, and the pixel values
    // drop their fractions.
    const QString button = scaled_stylesheet(scale_for(575), BUTTON_STYLESHEET);
    EXPECT_TRUE(button.contains(QStringLiteral("padding: 7px 15px;")));
    EXPECT_TRUE(button.contains(QStringLiteral("border-radius: 3px;")));
    EXPECT_TRUE(button.contains(QStringLiteral("font-size: 8.5pt;")));
    // Catches a pixel font size that no rule covers and that would therefore not scale with the
    // window.
    EXPECT_FALSE(button.contains(QRegularExpression(QStringLiteral("font-size: [0-9]+px"))));

    const QString prefix = scaled_stylesheet(scale_for(575), GAME_DIR_PREFIX_LABEL_STYLESHEET);
    EXPECT_TRUE(prefix.contains(QStringLiteral("padding: 6px 9px;")));
    EXPECT_TRUE(prefix.contains(QStringLiteral("font-size: 8.0pt;")));
    // The radius rule matches the plain border-radius property, so this corner keeps the value
    // written in the constant.
    EXPECT_TRUE(prefix.contains(QStringLiteral("border-top-left-radius: 3px;")));
}

TEST(MessageBoxStylesheet, BoxAndButtonPointSizes)
{
    struct Row {
        int width;
        const char* box;
        const char* button;
    };
    // The button sizes fit the box size less one point, with lower bounds of 7.5 for the button
    // and 8 for the box. At 635 the box gets 8.89 and the button 7.89, written 8.9pt and 7.9pt; at
    // 575 they get 8.05 and 7.05, written 8.1pt and, after lifting, 7.5pt.
    const Row rows[] = {{750, "10.5pt", "9.5pt"}, {575, "8.1pt", "7.5pt"}, {635, "8.9pt", "7.9pt"}, {288, "8.0pt", "7.5pt"}};
    for (const Row& r : rows) {
        const QString sheet = responsive_msg_box_stylesheet(scale_for(r.width));
        // The counts can tell the two sizes apart because box and button differ in each row.
        EXPECT_EQ(sheet.count(QStringLiteral("font-size: %1;").arg(r.box)), 2) << r.width;
        EXPECT_EQ(sheet.count(QStringLiteral("font-size: %1;").arg(r.button)), 1) << r.width;
        EXPECT_FALSE(sheet.contains(QStringLiteral("font-size: 14px"))) << r.width;
        EXPECT_FALSE(sheet.contains(QStringLiteral("font-size: 13px"))) << r.width;
        // Paddings, radius and minimum width stay in pixels.
        EXPECT_TRUE(sheet.contains(QStringLiteral("padding: 6px 14px;")));
        EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 4px;")));
        EXPECT_TRUE(sheet.contains(QStringLiteral("min-width: 80px;")));
    }
}

TEST(StatusLabelStylesheet, AppendsTheFontRule)
{
    // The lower bound here is 8.5 points, not the message box's 8, so 575 and 288 both give 8.5pt.
    const std::pair<int, const char*> rows[] = {{750, "10.5pt"}, {575, "8.5pt"}, {635, "8.9pt"}, {288, "8.5pt"}};
    for (const auto& [width, size] : rows) {
        EXPECT_EQ(status_label_stylesheet(scale_for(width)),
                  STATUS_LABEL_STYLESHEET + QStringLiteral(" QLabel { font-size: %1; }").arg(size))
            << width;
    }
}

// The form matters because the scaling rules match literal text: a declaration written as
// "padding:8px;" would be passed over without any error.
TEST(StylesheetConstants, EveryDeclarationStandsOnItsOwnLineInTheWrittenForm)
{
    // "name: value;" on its own line; the only other lines are rule heads, closing braces and
    // the continuation lines of the PLAY button's gradients.
    const QRegularExpression declaration(QStringLiteral("^    [a-z-]+: [^ ;][^;]*;$"));
    const QRegularExpression head(QStringLiteral("^[A-Za-z#:. -]+ \\{$"));
    const QRegularExpression continuation(QStringLiteral("^        stop:0 #[0-9a-f]{6}, stop:0\\.5 #[0-9a-f]{6}, stop:1 #[0-9a-f]{6}\\);$"));
    for (const auto& [name, constant] : all_constants()) {
        SCOPED_TRACE(name);
        int rules = 0;
        for (const QString& line : constant->split('\n', Qt::SkipEmptyParts)) {
            if (head.match(line).hasMatch())
                ++rules;
            else
                EXPECT_TRUE(line == QLatin1String("}") || declaration.match(line).hasMatch() ||
                            continuation.match(line).hasMatch() ||
                            line.endsWith(QLatin1String("y2:1,")))
                    << line.toStdString();
        }
        // Equal counts show that each opening brace belongs to a recognised rule head and that
        // each rule is closed.
        EXPECT_EQ(rules, constant->count('{'));
        EXPECT_EQ(rules, constant->count('}'));
    }
}

TEST(StylesheetConstants, QtParsesEveryConstantAndEveryRewrite)
{
    // The list outlives a single run, so complaints from an earlier repetition are removed first.
    captured_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_messages);
    for (const auto& [name, constant] : all_constants()) {
        for (const QString& sheet : {*constant, scaled_stylesheet(scale_for(575), *constant)}) {
            QLabel label;
            label.setStyleSheet(sheet);
            // The label is not shown, so this call makes Qt apply the sheet now, while the handler
            // is still listening.
            label.ensurePolished();
        }
    }
    {
        QLabel label;
        label.setStyleSheet(responsive_msg_box_stylesheet(scale_for(575)));
        label.ensurePolished();
        QLabel status;
        status.setStyleSheet(status_label_stylesheet(scale_for(575)));
        status.ensurePolished();
    }
    // The former handler goes back before the result is reported, so later tests get their
    // messages again.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(captured_warnings.isEmpty()) << captured_warnings.join('\n').toStdString();
}

TEST(FitButtonPadding, DropsVerticalPaddingOnlyWhenTheHeightIsTooLow)
{
    const QString style = QStringLiteral("QPushButton {\n    padding: 10px 20px;\n}\n");
    // The second argument is the available height and the third the height needed with the
    // padding. Equal values still fit, so 39 against 39 changes nothing.
    EXPECT_EQ(fit_button_padding(style, 40, 39, 20), style);
    EXPECT_EQ(fit_button_padding(style, 39, 39, 20), style);
    // The override is appended, not edited in: of two rules with the same selector Qt applies the
    // later one. The last argument becomes the horizontal padding.
    EXPECT_EQ(fit_button_padding(style, 30, 39, 20), style + "\nQPushButton {\n    padding: 0px 20px;\n}\n");
    EXPECT_EQ(fit_button_padding(style, 16, 38, 2), style + "\nQPushButton {\n    padding: 0px 2px;\n}\n");
}
