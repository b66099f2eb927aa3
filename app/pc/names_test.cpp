#include "pc/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tovel::pc {
namespace {

TEST(Names, FoldedForComparison) {
    const struct {
        std::string text, want;
    } cases[] = {
        {"  Área de Trabalho \t", "area de trabalho"},
        {"TRANSFERÊNCIAS", "transferencias"},
        {"Ação Çedilha Ünico", "acao cedilha unico"},
        {"Ñandú Øre Ýes", "ñandu øre ýes"},  // letters outside the Portuguese set keep their marks
        {"a\xff"
         "B",
         "a\xff"
         "b"},  // a stray byte stays as it was
        {"ÀÁÂÃÄ Ç ÈÉÊË ÌÍÎÏ ÒÓÔÕÖ ÙÚÛÜ", "aaaaa c eeee iiii ooooo uuuu"},
        {"åæðñøýÿ", "åæðñøýÿ"},
        {"Sem título - Bloco de notas", "sem titulo - bloco de notas"},
        {"\u00a0 \u3000", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_name(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tovel::pc
