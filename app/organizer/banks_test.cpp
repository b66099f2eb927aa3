#include "organizer/banks.h"

#include <gtest/gtest.h>

namespace tovel::organizer {
namespace {

using Words = std::vector<std::string>;

TEST(BankNames, NameWordsFoldOnlyPortugueseAccents) {
    const struct {
        std::string_view text;
        Words words;
    } cases[] = {
        {"", {}},
        {"--- / --", {}},
        {"Itaú Unibanco S.A.", {"itau", "unibanco", "s", "a"}},
        {"Mercado-Pago", {"mercado", "pago"}},
        {"C6 BANK", {"c6", "bank"}},
        {"São Paulo", {"sao", "paulo"}},
        {"Ñandú", {"ñandu"}},
        {"ÅÆØÝ Ç&É", {"åæøý", "c", "e"}},
        {"BANCO\tDO\nBRASIL", {"banco", "do", "brasil"}},
        // Full lower-casing: a final sigma, and the dotted capital I as i with a
        // combining dot, which is no letter.
        {"ΟΔΟΣ ΚΑΙ", {"οδος", "και"}},
        {"İ", {"i"}},
        {"Bank ½ ٣", {"bank", "½", "٣"}},
    };
    for (const auto& c : cases) EXPECT_EQ(name_words(c.text), c.words) << c.text;
}

TEST(BankNames, AliasesMatchWholeWordRuns) {
    const struct {
        std::string_view name;
        std::string_view bank;  // "" for no match
    } cases[] = {
        {"NU PAGAMENTOS S.A.", "Nubank"},
        {"Mercadopago", "Mercado Pago"},
        {"Banco do Brasil S/A", "Banco do Brasil"},
        {"Brasil", ""},
        {"BB Seguros", "Banco do Brasil"},
        {"Bbank", ""},
        {"Banco Pan S.A.", "Banco Pan"},
        {"Panamericano", ""},
        {"Banco Next", "Next"},
        {"Itaú Inter", "Itaú"},
        {"Inter Itaú", "Itaú"},
        {"Will-Bank", "Will Bank"},
        {"Digio", "Digio"},
        {"", ""},
        {"---", ""},
    };
    for (const auto& c : cases) {
        const auto row = bank_alias(c.name);
        EXPECT_EQ(row ? row->name : "", c.bank) << c.name;
    }
    const auto nubank = bank_alias("nubank");
    ASSERT_TRUE(nubank);
    EXPECT_EQ(nubank->colour, "#820AD1");
}

TEST(BankNames, TableHasEveryBankOnce) {
    const auto& rows = bank_aliases();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows.front().name, "Itaú");
    EXPECT_EQ(rows.back().name, "Digio");
    for (const auto& row : rows) {
        EXPECT_EQ(bank_colour(row.colour), row.colour) << row.name;
        for (std::string_view alias : row.aliases) {
            const auto found = bank_alias(alias);
            ASSERT_TRUE(found) << alias;
            EXPECT_EQ(found->name, row.name) << alias;
        }
    }
}

TEST(BankNames, ColourForms) {
    const struct {
        std::string_view text;
        std::string_view colour;
    } cases[] = {
        {"ec7000", "#ec7000"},
        {"##EC7000", "#EC7000"},
        {"  #1a2B3c \t", "#1a2B3c"},
        {"#fff", ""},
        {"", ""},
        {"#EC7000FF", ""},
        {"rgb(1,2,3)", ""},
        {"orange", ""},
        {"#EC70 0", ""},
        {"#EC700G", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bank_colour(c.text), c.colour) << c.text;
}

TEST(BankNames, LabelOfConnectorOrItsAccounts) {
    const struct {
        std::string_view connector;
        std::string_view colour;
        Words accounts;
        std::string_view name;
        std::string_view label_colour;
    } cases[] = {
        {"Nubank", "820AD1", {}, "Nubank", "#820AD1"},
        {"Nubank", "", {}, "Nubank", "#820AD1"},
        {"Nubank", "purple", {"Conta Itaú"}, "Nubank", "#820AD1"},
        {"Banco Fictício", "", {}, "Banco Fictício", ""},
        {"Banco Fictício", "#123abc", {}, "Banco Fictício", "#123abc"},
        {"MeuPluggy", "", {"Conta Itaú", "Cartão"}, "Itaú", "#EC7000"},
        {"MeuPluggy", "#000000", {"Cartão", "Conta Itaú"}, "Itaú", "#EC7000"},
        {"MeuPluggy", "", {"conta corrente"}, "Conta corrente", ""},
        {"MeuPluggy", "", {}, "MeuPluggy", ""},
        {"MeuPluggy", "", {""}, "MeuPluggy", ""},
        {"PLUGGY sandbox", "", {"ßaldo"}, "SSaldo", ""},
        {"", "", {"nuconta"}, "Nuconta", ""},
        {"", "", {"ébano"}, "Ébano", ""},
        {"", "#820AD1", {}, "", ""},
    };
    for (const auto& c : cases) {
        const BankLabel label = bank_label(c.connector, c.colour, c.accounts);
        EXPECT_EQ(label.name, c.name) << c.connector;
        EXPECT_EQ(label.colour, c.label_colour) << c.connector;
    }
}

}  // namespace
}  // namespace tovel::organizer
