#include <gtest/gtest.h>

#include "app/core/prompt.h"
#include "platform/text.h"

namespace qt {
namespace {

TEST(AnyCaseWildcard, RewritesThePatternsAndKeepsTheDescriptions) {
    struct Case {
        std::u16string_view in, out;
    };
    const Case cases[] = {
        // The file-settings filter: its description shows unchanged.
        {u".pst Files (*.pst)|*pst", u".pst Files (*.pst)|*[pP][sS][tT]"},
        // Upper-case patterns, a closing "||", several entries and ';' lists.
        {u"Text Files (*.TXT)|*.txt", u"Text Files (*.TXT)|*.[tT][xX][tT]"},
        {u".Q Files (*.Q1)|*Q1||", u".Q Files (*.Q1)|*[qQ]1||"},
        {u"A|*.a;*.b|All|*.*", u"A|*.[aA];*.[bB]|All|*.*"},
        // '[' is an ordinary character in these patterns; ']' alone already
        // is one in a glob. Letters beyond ASCII are kept.
        {u"B|x[1].?", u"B|[xX][[]1].?"},
        {u"C|*.é", u"C|*.é"},
        {u"", u""},
        {u"Only a description", u"Only a description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.in));
        EXPECT_EQ(AnyCaseWildcard(c.in), c.out);
    }
}

}  // namespace
}  // namespace qt
