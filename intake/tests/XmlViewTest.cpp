// The hidden XML view: which files it accepts and the text of each failure.

#include "core/AppError.h"
#include "intake/tests/TestFiles.h"
#include "intake/XmlView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

using intaketest::TempFolder;

namespace {

// The failure text of loading path, or nullopt when the load succeeded.
std::optional<std::string> loadFailure(const std::string& path)
{
    try {
        loadXmlView(path);
    } catch (const AppError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

struct ViewCase {
    const char* name;
    std::string content;
    std::optional<std::string> failure; // nullopt: loads
};

// libxml2's codes: 4 document empty, 5 extra content, 9 invalid char,
// 26 undeclared entity, 73 '>' expected, 76 tag name mismatch,
// 77 tag not finished.
const ViewCase kViewCases[] = {
    {"WellFormed", "<?xml version=\"1.0\"?>\n<A><B>x</B><C/></A>\n", std::nullopt},
    {"Utf8Accents", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Unit\xC3\xA9>P\xC3\xA9" "diatrie</Unit\xC3\xA9>",
     std::nullopt},
    {"Windows1252Declared", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a>P\xE9" "diatrie \x80</a>", std::nullopt},
    {"Empty", "", std::string("XMLDOM Parsing error 4 on line 1")},
    {"MismatchedEndTag", "<a>\n<b>\n</a>\n", std::string("XMLDOM Parsing error 76 on line 3")},
    {"UnclosedRoot", "<a>\n<b>text</b>\n", std::string("XMLDOM Parsing error 77 on line 3")},
    {"TwoRoots", "<a/>\n\n<b/>\n", std::string("XMLDOM Parsing error 5 on line 3")},
    {"InvalidUtf8", "<?xml version=\"1.0\"?>\n<a>\n P\xE9" "diatrie</a>", std::string("XMLDOM Parsing error 9 on line 3")},
    {"UndeclaredEntity", "<a>&nope;</a>", std::string("XMLDOM Parsing error 26 on line 1")},
    // Errors that leave the document well-formed do not stop the load.
    {"UndeclaredPrefix", "<p:a/>", std::nullopt},
    {"BackslashInSystemId", "<!DOCTYPE a [<!ENTITY e SYSTEM \"sub\\x.ent\">]>\n<a>&e;</a>", std::nullopt},
    {"UndeclaredEntityBesideExternalSubset", "<!DOCTYPE a SYSTEM \"x.dtd\">\n<a>&e;</a>", std::nullopt},
    // The first error that breaks well-formedness is the one reported.
    {"FatalAfterNonFatal", "<!DOCTYPE a [<!ENTITY e SYSTEM \"sub\\x.ent\">]>\n<a>\n</b>",
     std::string("XMLDOM Parsing error 76 on line 3")},
    {"BrokenAtEndOfLongFile", std::string("<a>\n") + [] {
         std::string body;
         for (int i = 0; i < 5000; ++i)
             body += "<Lot>L" + std::to_string(i) + "</Lot>\n";
         return body;
     }() + "<Lot>unfinished</a>\n",
     std::string("XMLDOM Parsing error 76 on line 5002")},
};

class XmlViewCases : public ::testing::TestWithParam<ViewCase> {
};

TEST_P(XmlViewCases, AcceptsOrFailsWithCodeAndLine)
{
    TempFolder folder;
    const std::string path = folder.write("note.xml", GetParam().content);
    EXPECT_EQ(loadFailure(path), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlViewCases, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlView, NoFileThereIsNotFound)
{
    TempFolder folder;
    EXPECT_EQ(loadFailure(folder.path() + "/missing.xml"), "XML file not found");
    // A folder does not count as a file, whatever its name.
    EXPECT_EQ(loadFailure(folder.makeFolder("folder.xml")), "XML file not found");
    EXPECT_EQ(loadFailure(""), "XML file not found");
}

TEST(XmlView, FollowsSymbolicLinkToAFile)
{
    TempFolder folder;
    const std::string target = folder.write("real.xml", "<a/>");
    const std::string link = folder.path() + "/link.xml";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(loadFailure(link), std::nullopt);
}

// External entities and DTD subsets are never opened: each one named here is
// not well-formed, so reading it would fail the load.
TEST(XmlView, NeverReadsExternalEntitiesOrDtds)
{
    TempFolder folder;
    folder.write("broken.ent", "<unclosed>");
    folder.write("broken.dtd", "<!ELEMENT broken");
    const char* documents[] = {
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"broken.ent\">]>\n<a>&e;</a>",
        "<!DOCTYPE a SYSTEM \"broken.dtd\">\n<a/>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"broken.dtd\"> %p;]>\n<a/>",
        // Nothing on the network either: nobody listens on port 1.
        "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/remote.dtd\">\n<a/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:1/remote.ent\">]>\n<a>&e;</a>",
    };
    for (const char* document : documents) {
        const std::string path = folder.write("note.xml", document);
        EXPECT_EQ(loadFailure(path), std::nullopt) << document;
    }
}

TEST(XmlView, SampleNotesLoad)
{
    for (const char* name : {"BL-DRG-240315001.xml", "BL-DRG-240318042.xml", "BL-PUS-240320007.xml"})
        EXPECT_EQ(loadFailure(std::string(PROJECT_SOURCE_DIR) + "/samples/" + name), std::nullopt) << name;
}

} // namespace
