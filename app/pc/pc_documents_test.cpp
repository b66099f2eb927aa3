#include "pc/pc_documents.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "pc/sensitive.h"
#include "pc/testing.h"
#include "platform/files.h"
#include "support/commands.h"
#include "support/programs.h"

namespace tovel::pc {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;
using testing::PcWorld;

class PcDocuments : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::canonical(world.env->root() / "home");
        docs = home / "Documents";
        fs::create_directories(docs);
    }
    void TearDown() override { files::clear_faults_for_test(); }

    WrittenDocument write(std::string_view text, std::optional<std::string> name = std::nullopt,
                          bool word = false, std::optional<std::string> folder = std::nullopt) {
        DocumentResult result = write_document(text, std::move(name), std::move(folder), word, {});
        EXPECT_TRUE(result.written) << result.failed.error.value_or("");
        return result.written.value_or(WrittenDocument{});
    }

    PcWorld world;
    fs::path home;
    fs::path docs;
};

// Runs a program and gives its standard output; "failed" when it fails.
std::string output_of(const std::vector<std::string>& argv) {
    return test::run_program(argv, {}, "", std::chrono::seconds(60)).value_or("failed");
}

TEST_F(PcDocuments, NamesComeFromTheNameOrTheTextAndTheExtensionDecidesTheFormat) {
    const std::string hundred(100, 'a');
    const struct {
        std::string text;
        std::optional<std::string> name;
        bool word;
        std::string file;
    } cases[] = {
        {"Lista de compras: leite, pão", std::nullopt, false, "Lista de compras.txt"},
        {"Lista de compras: leite, pão", std::nullopt, true, "Lista de compras.docx"},
        {"   \nok. e mais", std::nullopt, false, "Ok.txt"},
        {" \n\t\n  ", std::nullopt, false, "Texto.txt"},
        {"***???", std::nullopt, false, "Texto.txt"},
        {"um dois  três quatro cinco seis sete oito", std::nullopt, false,
         "Um dois três quatro cinco seis.txt"},
        {"ßeta_nova", std::nullopt, false, "SSeta nova.txt"},
        {"texto", "relatorio_final", false, "Relatorio final.txt"},
        {"texto", "notas.md", true, "Notas.md"},
        {"texto", "carta.docx", false, "Carta.docx"},
        {"texto", "x.DOCX", true, "X.DOCX"},
        {"texto", "v1.2 beta", false, "V1.2 beta.txt"},
        {"texto", ".bashrc", false, ".bashrc.txt"},
        {"texto", "fim...", false, "Fim.txt"},
        {"texto", "a<b>:c|d?e*f\"g\\h/i\x01j\u0085k", false, "Abcdefghijk.txt"},
        {"texto", hundred, false, "A" + hundred.substr(0, 79) + ".txt"},
        {"do texto", "???", false, "Do texto.txt"},
    };
    for (const auto& c : cases) {
        const WrittenDocument written = write(c.text, c.name, c.word);
        EXPECT_EQ(written.name, c.file) << c.text << " / " << c.name.value_or("-");
        EXPECT_EQ(written.path, (docs / c.file).string());
        const std::string bytes = test::read_file(docs / c.file);
        EXPECT_EQ(bytes.starts_with("PK"), c.file.ends_with(".docx")) << c.file;
        fs::remove(docs / c.file);
    }
}

TEST_F(PcDocuments, ATextFileIsUtf8WithCrlfAndTheReplyNamesTheFolder) {
    const WrittenDocument written = write("Olá\nmundo\r\nfim\n");
    EXPECT_EQ(written.name, "Olá.txt");
    EXPECT_EQ(written.folder, "Documentos");
    EXPECT_EQ(written.undo, (std::vector<Undo>{Undo::created(docs / "Olá.txt")}));
    EXPECT_EQ(test::read_file(docs / "Olá.txt"), "Olá\r\nmundo\r\nfim\r\n");

    fs::create_directories(home / "Downloads/sub");
    EXPECT_EQ(write("a", std::nullopt, false, "~/Downloads").folder, "Downloads");
    EXPECT_EQ(write("a", std::nullopt, false, "~/Downloads/sub").folder, "sub");

    const WrittenDocument made = write("nota", std::nullopt, false, "documentos\\projetos\\2024");
    EXPECT_EQ(made.folder, "2024");
    EXPECT_EQ(made.undo, (std::vector<Undo>{Undo::created(docs / "projetos"),
                                            Undo::created(docs / "projetos/2024"),
                                            Undo::created(docs / "projetos/2024/Nota.txt")}));
    EXPECT_EQ(write_document("x", std::nullopt, "/etc", false, {}).failed.error,
              "O Tovel não pode mexer em /etc: fica fora das suas pastas.");
    // Card and document numbers never go into a file.
    for (const char* text : {"cartão 4111 1111 1111 1111", "cpf 123.456.789-09"})
        EXPECT_EQ(write_document(text, "dados", std::nullopt, false, {}).failed.error,
                  sensitive_text_refusal())
            << text;
    EXPECT_FALSE(fs::exists(docs / "Dados.txt"));
}

TEST_F(PcDocuments, NeverWritesOverAnExistingName) {
    test::write_file(docs / "Notas.txt", "1");
    test::write_file(docs / "Notas (2).txt", "2");
    EXPECT_EQ(write("novo", "notas").name, "Notas (3).txt");
    EXPECT_EQ(test::read_file(docs / "Notas.txt"), "1");
    EXPECT_EQ(test::read_file(docs / "Notas (3).txt"), "novo");

    const fs::path full = docs / "cheia";
    test::write_file(full / "N.txt", "");
    for (int n = 2; n <= 999; ++n)
        test::write_file(full / ("N (" + std::to_string(n) + ").txt"), "");
    const DocumentResult taken = write_document("x", "n", "~/Documents/cheia", false, {});
    EXPECT_EQ(taken.failed.error, "Todos os nomes de N.txt a N (999).txt já existem.");
    EXPECT_EQ(test::list_dir(full).size(), 999u);  // and no left-over part file

    // A failed write leaves nothing behind.
    files::inject_fault_for_test(
        {files::Op::write, "/Documents/", std::make_error_code(std::errc::no_space_on_device)});
    const DocumentResult failed = write_document("texto", "meio", std::nullopt, false, {});
    EXPECT_EQ(failed.failed.error,
              (docs / "Meio.txt").string() + ": No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(docs / "Meio.txt"));
    EXPECT_EQ(test::list_dir(docs),
              (std::vector<std::string>{"Notas (2).txt", "Notas (3).txt", "Notas.txt", "cheia"}));
}

TEST_F(PcDocuments, TheDocxIsAStoredZipThatWordReadersOpen) {
    const std::string text = "Título\r\n\numa <b> & \"aspas\"\x01 e 'apóstrofo'\n";
    const std::string docx = build_docx(text);
    const WrittenDocument written = write(text, "carta.docx");
    EXPECT_EQ(test::read_file(written.path), docx);

    // The layout byte for byte: the first local header, the end record.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(docx[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(docx[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u32(0), 0x04034B50u);
    EXPECT_EQ(u16(4), 20u);
    EXPECT_EQ(u16(6), 0x0800u);
    EXPECT_EQ(u16(8), 0u);
    EXPECT_EQ(u16(12), 0x0021u);
    EXPECT_EQ(docx.substr(30, 19), "[Content_Types].xml");
    const std::size_t end = docx.size() - 22;
    EXPECT_EQ(u32(end), 0x06054B50u);
    EXPECT_EQ(u16(end + 8), 3u);
    EXPECT_EQ(u16(end + 10), 3u);
    EXPECT_EQ(u32(end + 16) + u32(end + 12), end);

    const std::string document = output_of({"unzip", "-p", written.path, "word/document.xml"});
    EXPECT_NE(document.find("<w:body><w:p><w:r><w:t xml:space=\"preserve\">Título</w:t></w:r></w:p>"
                            "<w:p/><w:p><w:r><w:t xml:space=\"preserve\">uma &lt;b&gt; &amp; "
                            "&quot;aspas&quot; e 'apóstrofo'</w:t></w:r></w:p><w:p/><w:sectPr/>"
                            "</w:body></w:document>"),
              std::string::npos)
        << document;
    EXPECT_NE(output_of({"unzip", "-t", written.path}).find("No errors detected"),
              std::string::npos);

    // Python's zipfile (with its CRC check) and python-docx read it back.
    const std::string script =
        "import sys, zipfile, docx\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    assert i.flag_bits == 0x800 and i.compress_type == 0 and i.date_time[:3] == (1980, 1, "
        "1)\n"
        "    print(i.filename)\n"
        "for p in docx.Document(sys.argv[1]).paragraphs:\n"
        "    print('|' + p.text)\n";
    EXPECT_EQ(output_of({"/usr/bin/python3", "-c", script, written.path}),
              "[Content_Types].xml\n_rels/.rels\nword/document.xml\n|Título\n|\n"
              "|uma <b> & \"aspas\" e 'apóstrofo'\n|\n");
    EXPECT_EQ(output_of({"pandoc", "-f", "docx", "-t", "plain", written.path}),
              "Título\n\numa <b> & \"aspas\" e 'apóstrofo'\n");
}

TEST(PcDocumentCrc, MatchesZlib) {
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("123456789"),
                                     std::string(100'000, '\xff'), std::string("\0\x80ção", 6)})
        EXPECT_EQ(crc32(bytes), ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                        static_cast<uInt>(bytes.size())))
            << bytes.size();
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
}

core::Reply run(const std::vector<core::CommandSpec>& rows, const std::string& command, Json args) {
    auto answered = std::make_shared<std::promise<core::Reply>>();
    auto future = answered->get_future();
    for (const auto& row : rows)
        if (row.name == command)
            row.handler(test::call(command, std::move(args)),
                        [answered](core::Reply r) { answered->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return future.get();
}

TEST_F(PcDocuments, TheCommandIsGatedAndAFailedWriteKeepsTheFoldersRecords) {
    asio::thread_pool pool(1);
    const auto rows = document_command_rows(world.services, pool);
    const Json args = {
        {"text", "Oi"}, {"name", nullptr}, {"folder", "~/Documents/Nova"}, {"word", false}};
    EXPECT_EQ(run(rows, "pc_write_file", args).error(),
              "Ligue antes as Ações no PC nas Configurações.");
    world.set([](settings::Settings& s) { s.pcActions = true; });
    EXPECT_EQ(run(rows, "pc_write_file", {{"text", "Oi"}}).error(),
              "command pc_write_file missing required key word");

    files::inject_fault_for_test(
        {files::Op::write, "/Nova/", std::make_error_code(std::errc::no_space_on_device), 1});
    const core::Reply failed = run(rows, "pc_write_file", args);
    ASSERT_FALSE(failed);
    auto packed = core::unpack_error(failed.error());
    ASSERT_TRUE(packed) << failed.error();
    EXPECT_EQ(packed->text,
              (docs / "Nova/Oi.txt").string() + ": No space left on device (os error 28)");
    EXPECT_EQ(packed->data["undo"], undo_list_json({Undo::created(docs / "Nova")}));

    const core::Reply written = run(rows, "pc_write_file", args);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->dump(),
              Json({{"path", (docs / "Nova/Oi.txt").string()},
                    {"name", "Oi.txt"},
                    {"folder", "Nova"},
                    {"undo", undo_list_json({Undo::created(docs / "Nova/Oi.txt")})}})
                  .dump());
    pool.join();
}

}  // namespace
}  // namespace tovel::pc
