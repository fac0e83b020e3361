/*
 * Tests the per-entry properties that a package keeps in META-INF/pkgproperties.xml and reads
 * through an XML parser. Packages are first written without a parser, holding a hand-made
 * document, then reopened with an Expat parser, so each document's rules decide whether its values
 * appear. A second test sets properties, commits, and checks the stored document text and the
 * values read back after reopening. It also checks that a cancelled update restores the values.
 * The last test checks the error codes for reading with no parser, for writing outside an update,
 * and for keys that an entry or the package refuses.
 */
#include <gtest/gtest.h>

#include "PkgPropertyMgr.h"
#include "WriteTestUtil.h"
#include "pkg/ExpatXMLParser.h"

namespace {

using pkg::PkgPropertyMgr;
using pkg::zip::ZipPackageFactory;
using pkgtest::CodeOf;
using pkgtest::ScratchDir;

// A new parser on each call, so no two opens in these tests share one.
pkg::XMLParserPtr Parser() { return pkg::XMLParserPtr(new pkg::ExpatXMLParser()); }

// No file system and default options are passed; the parser given decides whether properties can
// be read at all.
pkg::PackagePtr Open(const std::string& inPath, int inMode, const pkg::XMLParserPtr& inParser) {
  return ZipPackageFactory::GetInstance()->OpenPackage(inPath, inMode, nullptr, pkg::PkgOptionsPtr(),
                                                       inParser);
}

// A package holding a.txt, b.txt and the given properties document, written without a parser.
void WriteWithDocument(const std::string& inPath, const std::string& inDocument) {
  // No parser is given, so the document goes in as an ordinary entry through WriteEntry, exactly
  // as the row spells it, broken or not.
  auto package = ZipPackageFactory::GetInstance()->CreatePackage(inPath, "", true, nullptr,
                                                                 pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  writetest::WriteEntry(package, "a.txt", "a");
  writetest::WriteEntry(package, "b.txt", "b");
  writetest::WriteEntry(package, "META-INF/pkgproperties.xml", inDocument);
  package->CommitUpdate();
  package->Close();
}

// Shared opening of every test document; each row appends its body and, if the row has one, the
// closing tag.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pkgProperties xmlns=\"x\">\n";

TEST(PkgProperties, DocumentsAreLoadedByTheirRules) {
  struct Row {
    const char* what;
    std::string document;
    std::string a;  // key 2000 of a.txt after loading ("" when the document is refused)
    std::string b;  // key 2001 of b.txt
  };
  // Only the well formed document and the one with escaped pieces are accepted; every other row
  // expects both keys empty, so a rule broken anywhere drops the whole document, b.txt's valid
  // mac_type included. In the pieces row, &#45; and &amp; decode so that 2016&#45;04&amp;21 loads
  // as 2016-04&21. An unknown key such as other does not cause a refusal.
  const Row rows[] = {
      {"well formed",
       kHead + "<package/><entries><entry path=\"a.txt\"><prop key=\"datetime\">2016-04-21</prop></entry>"
               "<entry path=\"b.txt\"><prop key=\"mac_type\">TEXT</prop><prop key=\"other\">x</prop></entry>"
               "</entries></pkgProperties>",
       "2016-04-21", "TEXT"},
      {"two pkgProperties elements",
       kHead + "<entries><entry path=\"b.txt\"><prop key=\"mac_type\">TEXT</prop></entry></entries>"
               "<pkgProperties/></pkgProperties>",
       "", ""},
      {"entry without a path",
       kHead + "<entries><entry path=\"b.txt\"><prop key=\"mac_type\">TEXT</prop></entry>"
               "<entry><prop key=\"datetime\">x</prop></entry></entries></pkgProperties>",
       "", ""},
      {"value delivered in pieces",
       kHead + "<entries><entry path=\"a.txt\"><prop key=\"datetime\">2016&#45;04&amp;21</prop></entry>"
               "</entries></pkgProperties>",
       "2016-04&21", ""},
      {"a value for the package itself",
       kHead + "<package><prop key=\"datetime\">now</prop></package><entries><entry path=\"b.txt\">"
               "<prop key=\"mac_type\">TEXT</prop></entry></entries></pkgProperties>",
       "", ""},
      {"not well formed", kHead + "<entries><entry path=\"b.txt\"><prop key=\"mac_type\">TEXT</prop>", "",
       ""},
      {"two entries sections",
       kHead + "<entries/><entries><entry path=\"b.txt\"><prop key=\"mac_type\">TEXT</prop></entry></entries>"
               "</pkgProperties>",
       "", ""},
  };
  ScratchDir scratch("pkgprops-load");
  const std::string path = (scratch.Path() / "p.zip").string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row rewrites the same path, so each package replaces the previous row's.
    WriteWithDocument(path, row.document);
    auto package = Open(path, pkg::kPkgModeIn, Parser());
    auto a = package->GetEntry("a.txt", true);
    auto b = package->GetEntry("b.txt", true);
    EXPECT_EQ(a->GetProperty(PkgPropertyMgr::kKeyDateTime), row.a);
    EXPECT_EQ(b->GetProperty(PkgPropertyMgr::kKeyMacType), row.b);
    // Record properties are there either way.
    EXPECT_EQ(a->GetProperty(PkgPropertyMgr::kKeyDate).size(), 4u);
  }
}

TEST(PkgProperties, WrittenAtCommitAndReadBackExactly) {
  ScratchDir scratch("pkgprops-write");
  const std::string path = (scratch.Path() / "p.zip").string();
  {
    // Created with a parser and a MIME type; the type is checked again after reopening.
    auto package = ZipPackageFactory::GetInstance()->CreatePackage(path, "application/x-morlix-test", true,
                                                                   nullptr, pkg::PkgOptionsPtr(), Parser());
    writetest::WriteEntry(package, "a.txt", "a");
    // A space and an ampersand in the path; the document must escape it as &amp; in the path
    // attribute.
    writetest::WriteEntry(package, "dir/b & c.txt", "b");
    auto a = package->GetEntry("a.txt", true);
    a->SetProperty(PkgPropertyMgr::kKeyDateTime, "2016-04-21");
    // Every XML special character in one value, which must read back unchanged.
    a->SetProperty(PkgPropertyMgr::kKeyMacCreator, "<&\">");
    package->GetEntry("dir/b & c.txt", true)->SetProperty(PkgPropertyMgr::kKeyMacType, "TEXT");
    package->CommitUpdate();
    package->Close();
  }
  const auto log = scratch.Path() / "tool.log";
  // unzip -t must accept the package that now holds the written document.
  EXPECT_EQ(writetest::Run("unzip -t " + writetest::Quote(path), log), 0) << writetest::ReadText(log);
  const auto document = writetest::ReadBack(path).at("META-INF/pkgproperties.xml");
  EXPECT_NE(document.find("<pkgProperties xmlns=\"http://ns.tarsel.example/mox/1.0/\">"), std::string::npos);
  EXPECT_NE(document.find("<entry path=\"dir/b &amp; c.txt\">"), std::string::npos) << document;

  // Opened for update so that the same package can run the cancel and the commit steps below.
  auto package = Open(path, pkg::kPkgModeIn | pkg::kPkgModeOut, Parser());
  auto a = package->GetEntry("a.txt", true);
  EXPECT_EQ(a->GetProperty(PkgPropertyMgr::kKeyDateTime), "2016-04-21");
  EXPECT_EQ(a->GetProperty(PkgPropertyMgr::kKeyMacCreator), "<&\">");
  EXPECT_EQ(package->GetEntry("dir/b & c.txt", true)->GetProperty(PkgPropertyMgr::kKeyMacType), "TEXT");
  EXPECT_EQ(package->GetMimeType(), "application/x-morlix-test");

  // A cancelled update leaves the store as it was.
  package->BeginUpdate();
  // Inside the update, the new value is visible at once.
  a->SetProperty(PkgPropertyMgr::kKeyDateTime, "1999-01-01");
  EXPECT_EQ(a->GetProperty(PkgPropertyMgr::kKeyDateTime), "1999-01-01");
  package->CancelUpdate();
  // CancelUpdate restores the committed value.
  EXPECT_EQ(a->GetProperty(PkgPropertyMgr::kKeyDateTime), "2016-04-21");
  // An update that does not touch the properties keeps the document.
  package->BeginUpdate();
  // Only a new entry is written, so the reopened package must still carry a.txt's datetime.
  writetest::WriteEntry(package, "later.txt", "later");
  package->CommitUpdate();
  package->Close();
  auto reopened = Open(path, pkg::kPkgModeIn, Parser());
  EXPECT_EQ(reopened->GetEntry("a.txt", true)->GetProperty(PkgPropertyMgr::kKeyDateTime), "2016-04-21");
}

TEST(PkgProperties, KeyAndStateErrors) {
  ScratchDir scratch("pkgprops-errors");
  const std::string path = (scratch.Path() / "p.zip").string();
  // An empty pkgProperties element, with no entries in it.
  WriteWithDocument(path, kHead + "</pkgProperties>");
  // Without a parser, reads fail with an unsupported-operation code instead of returning empty
  // values.
  auto without = Open(path, pkg::kPkgModeIn, pkg::XMLParserPtr());
  EXPECT_EQ(CodeOf([&] { without->GetEntry("a.txt", true)->GetProperty(PkgPropertyMgr::kKeyDateTime); }),
            pkg::kPkgErrUnsupportedOperation);
  EXPECT_EQ(CodeOf([&] { without->GetPackageProperty(PkgPropertyMgr::kKeyDateTime); }),
            pkg::kPkgErrUnsupportedOperation);
  auto with = Open(path, pkg::kPkgModeIn | pkg::kPkgModeOut, Parser());
  auto a = with->GetEntry("a.txt", true);
  // Setting a property needs an update in progress, even when the package is open for writing.
  EXPECT_EQ(CodeOf([&] { a->SetProperty(PkgPropertyMgr::kKeyDateTime, "x"); }), pkg::kPkgErrNotInUpdate);
  // The date-time key is refused at package level, and key 2003 at entry level, both as bad
  // arguments.
  EXPECT_EQ(CodeOf([&] { with->GetPackageProperty(PkgPropertyMgr::kKeyDateTime); }), pkg::kPkgErrBadArgument);
  EXPECT_EQ(CodeOf([&] { a->GetProperty(2003); }), pkg::kPkgErrBadArgument);
  with->BeginUpdate();
  // The package-level refusal holds inside an update too.
  EXPECT_EQ(CodeOf([&] { with->SetPackageProperty(PkgPropertyMgr::kKeyDateTime, "x"); }),
            pkg::kPkgErrBadArgument);
  with->CancelUpdate();
}

}  // namespace
