/*
 * Runs the built program as a separate process on one input file and judges it by its exit code,
 * its output and what the store folder holds afterwards. Each test gets a fresh temporary root
 * with the store inside it, and inputs and captured output go beside the store so that they don't
 * show in its contents. Tests prepare the store, often take a snapshot, run the program, then
 * compare. The expected contract is exit code 0 when at least one certificate was added, 1
 * otherwise, and no output in either case.
 */
#include "ProgramRun.h"
#include "TestCertificate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns void because ASSERT_TRUE needs it; a failed assertion leaves this function, not the
// calling test.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// The name depends on the certificate alone, so adding one that is already present must replace
// its file and not make a second one.
std::string storeName(const TestCertificate& certificate)
{
    return certificate.fingerprint() + ".pem";
}

// What a store folder holds, precise enough to see a file rewritten in place or replaced.
struct Entry {
    std::string content;
    // Shows a file swapped for a new one even when the bytes are equal.
    ino_t inode = 0;
    bool isFolder = false;
    bool operator==(const Entry& other) const
    {
        return content == other.content && inode == other.inode && isFolder == other.isFolder;
    }
};
using Snapshot = std::map<std::string, Entry>;

// A missing folder gives an empty map and no exception, which the tests with a missing store rely
// on. Subfolders are listed but not entered, and their content stays empty.
Snapshot snapshot(const fs::path& folder)
{
    Snapshot result;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        struct stat info {};
        ::lstat(item.path().c_str(), &info);
        Entry entry;
        entry.inode = info.st_ino;
        entry.isFolder = S_ISDIR(info.st_mode);
        if (!entry.isFolder)
            entry.content = readFile(item.path());
        result[item.path().filename().string()] = entry;
    }
    return result;
}

std::set<std::string> names(const Snapshot& entries)
{
    std::set<std::string> result;
    for (const auto& [name, entry] : entries)
        result.insert(name);
    return result;
}

// The certificates the tests use, made once per test process.
const TestCertificate& certificate(char name)
{
    static const TestCertificate all[] = {TestCertificate("Publisher A"), TestCertificate("Publisher B"),
                                          TestCertificate("Publisher C"), TestCertificate("Publisher D")};
    // Takes 'A' to 'D' only: 'C' - 'A' is 2, the third certificate.
    return all[name - 'A'];
}

// Gives each test its own root and store. The helpers read store_ when they are called, so a test
// can point it at another place before run() or expectStoreHolds().
class PreinstallProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X's.
        char pattern[] = "/tmp/preinstall-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Readable by everyone, so an unprivileged user can reach the program and its input.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        store_ = root_ / "store";
        fs::create_directory(store_);
    }

    void TearDown() override
    {
        // With an error code, a failed removal neither throws nor fails the test.
        std::error_code error;
        fs::remove_all(root_, error);
    }

    // Writes beside the store, never into it. A second call with the same name overwrites the
    // first file, so use the path before asking for another input or pass a name.
    fs::path input(const std::string& bytes, const std::string& name = "input")
    {
        const fs::path path = root_ / name;
        writeFile(path, bytes);
        ::chmod(path.c_str(), 0644);
        return path;
    }

    // Puts the program's path first, as argv[0], so an empty list runs it with no arguments at
    // all.
    ProgramRun run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{PREINSTALL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ProgramRun::run(argv, store_.string(), (root_ / "output").string());
    }

    void putInStore(const TestCertificate& certificate)
    {
        writeFile(store_ / storeName(certificate), certificate.pem());
    }

    // The store holds exactly these certificates, each file the certificate itself.
    void expectStoreHolds(const std::vector<const TestCertificate*>& expected)
    {
        const Snapshot entries = snapshot(store_);
        std::set<std::string> expectedNames;
        for (const auto* certificate : expected) {
            expectedNames.insert(storeName(*certificate));
            const fs::path file = store_ / storeName(*certificate);
            // Compares the decoded DER, so the PEM text in the store may be laid out differently
            // from the test's own.
            EXPECT_EQ(derOfPem(readFile(file)), certificate->der()) << file;
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those
            // must be clear too.
            EXPECT_EQ(info.st_mode & 07777, 0644u) << file;
        }
        // Comparing whole sets also catches leftovers, such as a temporary file that was not
        // removed.
        EXPECT_EQ(names(entries), expectedNames);
    }

    fs::path root_;
    fs::path store_;
    const TestCertificate& a_ = certificate('A');
    const TestCertificate& b_ = certificate('B');
    const TestCertificate& c_ = certificate('C');
    const TestCertificate& d_ = certificate('D');
};

TEST_F(PreinstallProgramTest, WrongArgumentCountFailsAndLeavesStoreUntouched)
{
    putInStore(d_);
    const std::string file = input(a_.pem()).string();
    // None, two and three arguments. The file is a valid one, so the count is the only reason to
    // fail.
    const std::vector<std::vector<std::string>> cases{{}, {file, file}, {file, file, file}};

    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        const Snapshot before = snapshot(store_);
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(snapshot(store_), before);
    }

    // Not even a missing store is made.
    store_ = root_ / "absent";
    EXPECT_EQ(run({}).exitCode, 1);
    EXPECT_FALSE(fs::exists(store_));
}

// The content is a function and not a string, so listing the cases makes no certificates; they are
// made when a test runs. Lambdas without captures convert to it.
struct AddCase {
    const char* name;
    std::string (*content)();
    std::vector<char> expected;
};

// GoogleTest finds this by its argument type and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const AddCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class PreinstallAddsTest : public PreinstallProgramTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(PreinstallAddsTest, AddsEveryCertificateOfTheFile)
{
    std::vector<const TestCertificate*> expected;
    for (char name : GetParam().expected)
        expected.push_back(&certificate(name));

    const ProgramRun result = run({input(GetParam().content()).string()});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    expectStoreHolds(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PreinstallAddsTest,
    ::testing::Values(
        AddCase{"OnePemCertificate", [] { return certificate('A').pem(); }, {'A'}},
        AddCase{"OneDerCertificate", [] { return certificate('A').der(); }, {'A'}},
        AddCase{"PemCertificatesInARow",
                [] { return certificate('A').pem() + certificate('B').pem() + certificate('C').pem(); },
                {'A', 'B', 'C'}},
        AddCase{"PemCertificatesAmongAKeyAndText",
                [] {
                    // The key block and the loose text must be passed over without stopping the
                    // search: B and C are both expected.
                    return "issued for testing\n" + TestCertificate::privateKeyPem() + certificate('B').pem()
                           + "\nend\n" + certificate('C').pem();
                },
                {'B', 'C'}},
        AddCase{"DerPkcs7Message",
                [] { return TestCertificate::pkcs7Der({&certificate('A'), &certificate('B'), &certificate('C')}); },
                {'A', 'B', 'C'}},
        AddCase{"PemPkcs7Message",
                [] { return TestCertificate::pkcs7Pem({&certificate('A'), &certificate('B'), &certificate('C')}); },
                {'A', 'B', 'C'}}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST_F(PreinstallProgramTest, BundleReplacesCertificateAlreadyPresent)
{
    // The same certificate in another encoding, so the replacement shows.
    writeFile(store_ / storeName(b_), b_.der());
    putInStore(d_);
    // D is not in the bundle, so its entry must stay the same, inode included. B starts as DER
    // under its .pem name, and expectStoreHolds() decodes PEM, so B's file must have been written
    // anew.
    const Entry other = snapshot(store_).at(storeName(d_));

    const ProgramRun result = run({input(TestCertificate::pkcs7Der({&a_, &b_, &c_})).string()});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    expectStoreHolds({&a_, &b_, &c_, &d_});
    EXPECT_EQ(snapshot(store_).at(storeName(d_)), other);
}

// Three kinds of argument: a folder if the flag is set, else a file with the content, else a path
// where nothing exists.
struct RejectCase {
    const char* name;
    std::string (*content)(); // null: the argument names no file
    bool folder;              // the argument names a folder
};

void PrintTo(const RejectCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class PreinstallRejectsTest : public PreinstallProgramTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(PreinstallRejectsTest, FileWithoutCertificatesFailsAndLeavesStoreUntouched)
{
    putInStore(d_);
    std::string path = (root_ / "no-such-file.p7b").string();
    if (GetParam().folder)
        path = root_.string();
    else if (GetParam().content)
        path = input(GetParam().content()).string();
    const Snapshot before = snapshot(store_);

    const ProgramRun result = run({path});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    // D was there before, so this shows both that nothing was added and that nothing present was
    // touched.
    EXPECT_EQ(snapshot(store_), before);
}

// Takes a copy and spoils its middle character, which lies in the base64 body: for 1,000
// characters, index 500. '!' is not a base64 character.
std::string damaged(std::string pem)
{
    pem[pem.size() / 2] = '!';
    return pem;
}

// A damaged input is refused as a whole: in DamagedPemAfterASoundOne certificate A is sound, yet
// it must not be added. That differs from a certificate that reads well but cannot be stored,
// which is skipped alone.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PreinstallRejectsTest,
    ::testing::Values(
        RejectCase{"Text", [] { return std::string("This is a plain text file.\nNo certificate here.\n"); }, false},
        RejectCase{"EmptyFile", [] { return std::string(); }, false},
        RejectCase{"MissingFile", nullptr, false},
        RejectCase{"Folder", nullptr, true},
        RejectCase{"TruncatedDer",
                   [] {
                       const std::string der = certificate('A').der();
                       // The DER header still states the full length, so the data ends 10 bytes
                       // too early.
                       return der.substr(0, der.size() - 10);
                   },
                   false},
        RejectCase{"PemWithoutEndLine",
                   [] {
                       const std::string pem = certificate('A').pem();
                       // The end line has 25 characters and a line break, so cutting 30 removes it
                       // and a few characters before it.
                       return pem.substr(0, pem.size() - 30);
                   },
                   false},
        RejectCase{"DamagedPemAfterASoundOne", [] { return certificate('A').pem() + damaged(certificate('B').pem()); },
                   false},
        RejectCase{"PrivateKeyOnly", [] { return TestCertificate::privateKeyPem(); }, false},
        RejectCase{"Pkcs7MessageWithoutCertificates", [] { return TestCertificate::pkcs7Der({}); }, false}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST_F(PreinstallProgramTest, CertificateThatCannotBeAddedIsSkipped)
{
    // A folder in the way makes adding B fail, and must leave nothing half-written behind.
    fs::create_directory(store_ / storeName(b_));
    // A folder with something in it cannot be removed by a plain remove, so the obstacle stays.
    writeFile(store_ / storeName(b_) / "keep", "x");

    // B stands in the middle, so finding C in the store proves that the program went on after the
    // failure. Two certificates were added, so the exit code is 0.
    ProgramRun result = run({input(a_.pem() + b_.pem() + c_.pem()).string()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    Snapshot entries = snapshot(store_);
    EXPECT_EQ(names(entries), (std::set<std::string>{storeName(a_), storeName(b_), storeName(c_)}));
    EXPECT_TRUE(entries[storeName(b_)].isFolder);
    EXPECT_EQ(derOfPem(entries[storeName(a_)].content), a_.der());
    EXPECT_EQ(derOfPem(entries[storeName(c_)].content), c_.der());

    // When every add fails, nothing was added.
    const Snapshot before = snapshot(store_);
    // Now B is the only certificate and the folder still blocks it, so the same failure gives exit
    // code 1.
    result = run({input(b_.der()).string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(snapshot(store_), before);
}

TEST_F(PreinstallProgramTest, MissingStoreFolderIsCreated)
{
    // Three levels are missing, so the program has to make the parent folders too.
    store_ = root_ / "etc" / "certificates" / "trustedpublisher";
    const ProgramRun result = run({input(a_.der()).string()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    expectStoreHolds({&a_});
}

TEST_F(PreinstallProgramTest, StoreThatIsNoFolderFails)
{
    store_ = root_ / "store-file";
    writeFile(store_, "not a folder");
    const ProgramRun result = run({input(a_.pem()).string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    // The file in the store's place must be neither overwritten nor swapped for a folder.
    EXPECT_EQ(readFile(store_), "not a folder");
}

TEST_F(PreinstallProgramTest, UserWithoutRightsToTheStoreAddsNothing)
{
    const char* const setpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    if (::access(setpriv, X_OK) != 0)
        GTEST_SKIP() << "needs setpriv";

    // Must match the numbers given to setpriv below, or the store would belong to someone other
    // than the user running the program.
    const uid_t nobody = 65534;
    // The copy lies in the root folder, which everyone can enter; the folder of the built program
    // may be closed to that user.
    const fs::path program = root_ / "preinstall";
    fs::copy_file(PREINSTALL_PATH, program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string certificates = input(TestCertificate::pkcs7Der({&a_, &b_})).string();
    putInStore(d_);

    // One store and the result expected there. ownedByUser makes the test create the store and
    // hand it to the unprivileged user first.
    struct Case {
        const char* name;
        fs::path store;
        bool ownedByUser;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"store owned by root", store_, false, 1},
        {"missing store in a folder owned by root", store_ / "missing", false, 1},
        // Proves the program really ran as that user and could have added.
        {"store owned by the user", root_ / "own-store", true, 0},
    };

    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.ownedByUser) {
            fs::create_directory(testCase.store);
            ASSERT_EQ(::chown(testCase.store.c_str(), nobody, nobody), 0);
        }
        // Empty for the missing store and for the user's new one; the store owned by root holds D.
        const Snapshot before = snapshot(testCase.store);
        // Calls ProgramRun directly because setpriv has to be the program started. Clearing the
        // groups matters: the process would otherwise keep root's supplementary groups and any
        // rights they give.
        const ProgramRun result = ProgramRun::run(
            {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", program.string(), certificates},
            testCase.store.string(), (root_ / "output").string());
        EXPECT_EQ(result.exitCode, testCase.exitCode);
        EXPECT_EQ(result.output, "");
        if (testCase.exitCode == 0) {
            EXPECT_EQ(names(snapshot(testCase.store)), (std::set<std::string>{storeName(a_), storeName(b_)}));
        } else {
            EXPECT_EQ(snapshot(testCase.store), before);
            // Before the run, the root-owned store holds D and must still exist; the missing one
            // gave an empty snapshot and must not have been created.
            EXPECT_EQ(fs::exists(testCase.store), !before.empty());
        }
    }
}

} // namespace
