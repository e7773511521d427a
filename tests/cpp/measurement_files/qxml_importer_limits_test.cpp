// The importer under exhausted memory and with text that is not UTF-8.

#include "measurement_files/measurement_test_data.hpp"
#include "measurement_files/qxml_exporter.hpp"
#include "measurement_files/qxml_importer.hpp"
#include "measurement_files/utf8_text.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The sanitizers reserve address space of their own, and ThreadSanitizer's allocator ends the
// process when it runs out instead of failing the allocation.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUAVEL_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUAVEL_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace quavel::QXml {
namespace {

using namespace quavel::measurement_test;

// Limits the address space of this process to what it uses now plus `extra` bytes.
void limitAddressSpace(std::size_t extra) {
    std::size_t pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlimit limit{pages * 4096 + extra, pages * 4096 + extra};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
}

// 0 when the import failed with OUT_OF_MEMORY, else 1; an exception fails the death test.
int outOfMemoryCode(const Expected<ImportedFile>& result) {
    return !result.has_value() && result.error().number == ErrorCodeEnum::OUT_OF_MEMORY ? 0 : 1;
}

TEST(QXmlImporterLimits, RunningOutOfMemoryIsAnErrorNotAnException) {
#ifdef QUAVEL_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer reserves address space that a limit would take away";
#else
    // Each case runs in a child process of its own, under a limit on its address space.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto path = std::filesystem::path(testing::TempDir()) / "qxml_importer_huge.xml";
    {
        std::ofstream(path, std::ios::binary) << "<?xml version=\"1.0\"?><dataset>";
    }
    std::filesystem::resize_file(path, std::uint64_t{64} << 30);  // sparse: costs no disk
    // Reading the file.
    EXPECT_EXIT(
        {
            limitAddressSpace(std::size_t{256} << 20);
            std::exit(outOfMemoryCode(QXmlImporter().importFromFile(path)));
        },
        testing::ExitedWithCode(0), "");
    std::filesystem::remove(path);

    // Parsing a document held in memory: the parser copies it.
    EXPECT_EXIT(
        {
            std::string document = "<dataset>" + std::string(std::size_t{512} << 20, ' ') + "</dataset>";
            limitAddressSpace(std::size_t{64} << 20);
            std::exit(outOfMemoryCode(QXmlImporter().importFromMemory(document)));
        },
        testing::ExitedWithCode(0), "");
#endif
}

TEST(Utf8Text, InvalidSequencesBecomeOneReplacementCharacterEach) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain ASCII text, long enough for the fast path", "plain ASCII text, long enough for the fast path"},
        {"\xC2\xB5" "A", "\xC2\xB5" "A"},                 // µA in UTF-8 stays
        {"\xB5" "A", "\xEF\xBF\xBD" "A"},                 // µA in Latin-1
        {"\xE2\x84\xA6", "\xE2\x84\xA6"},                 // the ohm sign
        {"\xE2\x84", "\xEF\xBF\xBD"},                     // a truncated sequence is one
        {"\xE2\x84" "x", "\xEF\xBF\xBD" "x"},             //
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x9B\xA0", "\xF0\x9F\x9B\xA0"},
        {"abcdefgh\xFF" "ijklmnop", "abcdefgh\xEF\xBF\xBD" "ijklmnop"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repairedUtf8(c.in), c.out) << c.in;
        EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << c.in;
        EXPECT_TRUE(isValidUtf8(c.out)) << c.in;
    }
}

TEST(QXmlImporterLimits, TextThatIsNotUtf8ReadsWithReplacements) {
    std::string file = QXmlExporter().serializeAsFileStandalone(dcDataset(2), "a comment").value();
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = file.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        file.replace(at, from.size(), to);
    };
    replace("a comment", "\xB5" "A comment");
    replace("name=\"voltage\"", "name=\"volt\xE4ge\"");
    replace("unit=\"V\"", "unit=\"\xB5V\"");
    replace(">dc-1<", ">dc\xFF" "1<");
    replace("<![CDATA[\ntime;", "<![CDATA[\nt\xEDme;");  // the reader ignores header texts
    auto read = QXmlImporter().importFromMemory(file);
    ASSERT_TRUE(read.has_value()) << ErrorFormatters::defaultFormatter().format(read.error());
    EXPECT_EQ(read.value().file_info.comment, "\xEF\xBF\xBD" "A comment");
    const auto* dataset = dynamic_cast<const DcDataset*>(read.value().object.get());
    ASSERT_NE(dataset, nullptr);
    const ColumnHeader& column = dataset->getHeader()->getColumns()[1];
    EXPECT_EQ(column.getDimension(), "volt\xEF\xBF\xBD" "ge");
    EXPECT_EQ(column.getUnit(), "\xEF\xBF\xBD" "V");
    EXPECT_EQ(dataset->getInfo().jobInfo.job_id, "dc\xEF\xBF\xBD" "1");

    // Character references that name no character are replaced too.
    std::string references = QXmlExporter().serializeAsFileStandalone(dcDataset(2), "c").value();
    references.replace(references.find("unit=\"V\""), 8, "unit=\"&#xD800;&#x110000;V\"");
    auto fromReferences = QXmlImporter().importFromMemory(references);
    ASSERT_TRUE(fromReferences.has_value());
    const auto* other = dynamic_cast<const DcDataset*>(fromReferences.value().object.get());
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(isValidUtf8(other->getHeader()->getColumns()[1].getUnit()));
}

}  // namespace
}  // namespace quavel::QXml
