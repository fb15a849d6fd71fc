// The lists that name formats outside the code (--help, the bash completion, the manual page, the
// desktop entry) against the reader and writer tables, so a new reader or target that is missing
// from one of them is found here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "convert/reader_table.h"
#include "convert/writer_table.h"

namespace velmora::cli {
namespace {

// A file that cannot be opened gives an empty text, which is why the tests assert that the text is
// not empty before they search it.
std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Changes ASCII letters only and does not depend on the locale; digits and other characters stay
// as they are.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// "a, b or c"
std::string Listed(const std::vector<std::string>& words, const std::string& last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // For jpg, bmp, png and "or", the second word gets ", " and the third " or ", which gives
        // "jpg, bmp or png". A single word gets no joiner.
        if (i > 0) text += i + 1 == words.size() ? " " + last + " " : ", ";
        text += words[i];
    }
    return text;
}

// The first extension of a writer serves as its name, so each writer needs at least one. The
// table's order is kept, and the checks on joined lists depend on it.
std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const WriterFormat& format : WriterTable()) names.emplace_back(format.extensions.front());
    return names;
}

// A set drops order and repeats, so lists compared through it may be written in any order.
std::set<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> words;
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

// The words of the first `compgen -W '...'` after `at`.
std::set<std::string> CompletedWords(const std::string& script, size_t at) {
    if (at == std::string::npos) return {};
    // The opening mark is four characters long: in "-W 'a b'" it starts at 0, the closing quote is
    // at 7, and the 3 characters from 4 are the words. If the mark is missing, `open + 4` wraps
    // round to a small number, so `close` means nothing until `open` has been checked below.
    const size_t open = script.find("-W '", at);
    const size_t close = script.find('\'', open + 4);
    if (open == std::string::npos || close == std::string::npos) return {};
    return Words(script.substr(open + 4, close - open - 4));
}

// The words completed after `option`, in its case of the script.
std::set<std::string> CompletedValues(const std::string& script, std::string_view option) {
    // Looks for the option directly followed by ")", so in a case label with several alternatives
    // it must be the last one. An option that is not found gives an empty set.
    return CompletedWords(script, script.find(std::string(option) + ")"));
}

// The alternatives of the `_filedir '@(...)'` that follows `after`.
std::set<std::string> FiledirPattern(const std::string& script, std::string_view after) {
    const size_t at = script.find(after);
    // A failed search hands npos to the next one, which then fails too, so a single check after
    // all three is enough. From '@(bmp|png)' the text between the marks is bmp|png, split at each
    // bar.
    const size_t open = script.find("'@(", at);
    const size_t close = script.find(")'", open);
    if (at == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
    std::set<std::string> names;
    std::istringstream in(script.substr(open + 3, close - open - 3));
    for (std::string name; std::getline(in, name, '|');) names.insert(name);
    return names;
}

// Adds the all-capitals form to each name, as in bmp and BMP. A mixed form such as Bmp is not in
// the result, so a pattern that lists one fails the comparison for equality.
std::set<std::string> BothCases(const std::set<std::string>& names) {
    std::set<std::string> both = names;
    for (const std::string& name : names) both.insert(Upper(name));
    return both;
}

// Takes every spelling a writer accepts, where TargetNames takes the first one only.
std::set<std::string> WriterExtensions() {
    std::set<std::string> names;
    for (const WriterFormat& format : WriterTable())
        names.insert(format.extensions.begin(), format.extensions.end());
    return names;
}

std::set<std::string> ReaderExtensions() {
    std::set<std::string> names;
    for (const ReaderFormat& format : ReaderTable())
        names.insert(format.extensions.begin(), format.extensions.end());
    return names;
}

// Choices not marked as listed are left out, and the rest keep the table's order, which the help
// check needs for its joined alternatives.
std::vector<std::string> ListedChoices(const WriterSetting& setting) {
    std::vector<std::string> words;
    for (const SettingChoice& choice : setting.choices) {
        if (choice.listed) words.emplace_back(choice.word);
    }
    return words;
}

// The expected texts are built from the tables and searched for as a whole, so a name that is
// missing, added in between or out of order fails.
TEST(FormatLists, HelpNamesEveryTargetAndSetting) {
    const std::string usage = kUsageLine;
    std::string bars;
    std::string dotted;
    for (const std::string& name : TargetNames()) {
        bars += (bars.empty() ? "" : "|") + name;
        dotted += (dotted.empty() ? "." : "|.") + name;
    }
    // The space after the last name closes the list: without it, a usage line that went on with
    // further names would pass as well.
    EXPECT_NE(usage.find("--to " + bars + " "), std::string::npos) << usage;
    EXPECT_NE(usage.find("TARGET" + dotted + " "), std::string::npos) << usage;

    // "jpg (also jpeg, jpe), bmp, tif (also tiff) or png"
    std::vector<std::string> spellings;
    // Each writer becomes one entry, with the spellings after the first in brackets; a writer with
    // a single extension gets no brackets.
    for (const WriterFormat& format : WriterTable()) {
        std::string entry(format.extensions.front());
        std::vector<std::string> others(format.extensions.begin() + 1, format.extensions.end());
        if (!others.empty()) {
            std::string also;
            for (const std::string& other : others) also += (also.empty() ? "" : ", ") + other;
            entry += " (also " + also + ")";
        }
        spellings.push_back(entry);
    }
    const std::string help = kHelpText;
    const std::string expected = Listed(spellings, "or");
    // The list may wrap onto the next indented line.
    const std::string unwrapped = std::regex_replace(help, std::regex("\n +"), " ");
    EXPECT_NE(unwrapped.find(expected), std::string::npos) << expected;

    for (const WriterFormat& format : WriterTable()) {
        if (format.settings.empty()) continue;
        // A writer with settings needs a heading in the help that ends its line with its first
        // extension, such as "(--to png):". Writers without settings are passed over above.
        EXPECT_NE(help.find("(--to " + std::string(format.extensions.front()) + "):\n"), std::string::npos)
            << format.name;
        for (const WriterSetting& setting : format.settings) {
            EXPECT_NE(help.find("  " + std::string(setting.option)), std::string::npos) << setting.option;
            if (setting.kind == SettingKind::Choice) {
                std::string alternatives;
                // Alternatives follow their option after one space and are joined by bars, as in
                // "a|b" for the listed choices a and b.
                for (const std::string& word : ListedChoices(setting))
                    alternatives += (alternatives.empty() ? "" : "|") + word;
                EXPECT_NE(help.find(std::string(setting.option) + " " + alternatives), std::string::npos)
                    << setting.option;
            }
        }
    }
}

TEST(FormatLists, CompletionOffersEveryTargetSettingAndSource) {
    const std::string script = SourceFile("cli/completion/velmora-convert");
    ASSERT_FALSE(script.empty()) << "cli/completion/velmora-convert not found";
    // Equality works both ways: an extension the script offers but no writer has fails just like
    // one that is missing.
    EXPECT_EQ(CompletedValues(script, "--to"), WriterExtensions());
    EXPECT_EQ(FiledirPattern(script, "-o | --output)"), BothCases(WriterExtensions()));
    // The anchor is a comment in the script itself. Rewording it there leaves FiledirPattern with
    // nothing to find, and it returns an empty set.
    EXPECT_EQ(FiledirPattern(script, "# Sources"), BothCases(ReaderExtensions()));
    // The option names are taken from the first word list after this condition, so no other list
    // may come between the two.
    const size_t options = script.find("if [[ $cur == -* ]]");
    ASSERT_NE(options, std::string::npos);
    const std::set<std::string> offered = CompletedWords(script, options);
    for (const WriterFormat& format : WriterTable()) {
        for (const WriterSetting& setting : format.settings) {
            EXPECT_TRUE(offered.count(std::string(setting.option))) << setting.option;
            if (setting.kind == SettingKind::Choice) {
                const std::vector<std::string> listed = ListedChoices(setting);
                // Needs a case of its own in the script for each setting with choices; without one
                // the completed set is empty.
                EXPECT_EQ(CompletedValues(script, setting.option),
                          std::set<std::string>(listed.begin(), listed.end()))
                    << setting.option;
            }
        }
    }
}

TEST(FormatLists, ManualPageNamesEveryTargetAndSetting) {
    const std::string page = SourceFile("packaging/man/velmora-convert.1");
    ASSERT_FALSE(page.empty()) << "packaging/man/velmora-convert.1 not found";
    const std::vector<std::string> names = TargetNames();
    std::string bars;
    std::string dotted;
    // Here the bars have spaces around them, unlike in the usage line, while the dotted form is
    // joined the same way as there.
    for (const std::string& name : names) {
        bars += (bars.empty() ? "" : " | ") + name;
        dotted += (dotted.empty() ? "." : "|.") + name;
    }
    EXPECT_NE(page.find(".BR " + bars + "\n"), std::string::npos) << bars;
    EXPECT_NE(page.find("TARGET " + dotted), std::string::npos) << dotted;
    for (const std::string& extension : WriterExtensions()) {
        // The extension must open a bold macro line and be followed by a space or the line's end,
        // so an entry for tiff does not pass for tif.
        EXPECT_TRUE(std::regex_search(page, std::regex("\n\\.BR? " + extension + "( |\n)"))) << extension;
    }
    // Options are written with escaped hyphens: \-\-png\-level.
    for (const WriterFormat& format : WriterTable()) {
        for (const WriterSetting& setting : format.settings) {
            // Only $ is special in the replacement text, so the backslash is put in as it stands.
            const std::string escaped =
                std::regex_replace(std::string(setting.option), std::regex("-"), "\\-");
            EXPECT_NE(page.find(escaped), std::string::npos) << setting.option;
        }
    }
}

// Options beside the writer settings that every list must name.
TEST(FormatLists, ResizeOptionsInHelpCompletionAndManualPage) {
    const std::string help = kHelpText;
    const std::string script = SourceFile("cli/completion/velmora-convert");
    const std::string page = SourceFile("packaging/man/velmora-convert.1");
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(page.empty());
    const std::set<std::string> offered = CompletedWords(script, script.find("if [[ $cur == -* ]]"));
    for (const std::string option : {"--resize", "--crop", "--shrink-only"}) {
        // The line break and two spaces ask for an entry of its own in the help; a mention within
        // another option's text does not count.
        EXPECT_NE(help.find("\n  " + option), std::string::npos) << option;
        EXPECT_TRUE(offered.count(option)) << option;
        EXPECT_NE(page.find(std::regex_replace(option, std::regex("-"), "\\-")), std::string::npos) << option;
    }
}

TEST(FormatLists, DesktopEntryTakesEveryReadersMimeTypes) {
    const std::string entry = SourceFile("packaging/velmora.desktop");
    ASSERT_FALSE(entry.empty()) << "packaging/velmora.desktop not found";
    std::string types;
    for (const ReaderFormat& format : ReaderTable()) {
        // Types follow the order of the reader table, each closed by a semicolon, the last one
        // too. A type named by two readers is expected twice.
        for (const std::string_view type : format.mimeTypes) types += std::string(type) + ";";
    }
    // The line breaks on both sides pin the whole entry line, so a type that is extra, missing or
    // in another place fails.
    EXPECT_NE(entry.find("\nMimeType=" + types + "\n"), std::string::npos) << types;
}

}  // namespace
}  // namespace velmora::cli
