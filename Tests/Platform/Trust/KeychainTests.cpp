#include "Platform/Formats/FormatError.hpp"
#include "Platform/Trust/HTTPClient.hpp"
#include "Platform/Trust/KeyFile.hpp"
#include "Platform/Trust/Keychain.hpp"
#include "Platform/Trust/PrivateFiles.hpp"
#include "Support/FileManager.hpp"
#include "Tests/TestHierarchy.hpp"
#include "Tests/TestSupport.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace corvane {
namespace {

using TestSupport::Credential;
using TestSupport::Sandbox;
using TestSupport::TestHierarchy;

TestHierarchy& hierarchy() { return TestHierarchy::shared(); }

Identity identity(const Credential& credential) {
    return KeyFile::parse(hierarchy().pem(credential), "test", [] { return ""; }).identities("test").at(0);
}

mode_t mode(const FileURL& url) {
    struct stat status {};
    return ::stat(url.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(PrivateFiles, areNotInTheWorkingFolderOfAUserWithoutAHome) {
    EXPECT_EQ(PrivateFiles::baseFolder("CORVANE_UNSET", "~no such user/.local/state"), "/nonexistent");
}

TEST(Keychain, keepsIdentitiesClosedToOthersAndInOrder) {
    const Sandbox sandbox;
    const Keychain keychain(sandbox / "data/keychain");
    EXPECT_TRUE(keychain.identities().empty());
    for (const Credential* each : {&hierarchy().installer(), &hierarchy().application()}) keychain.add(identity(*each));
    keychain.add(identity(hierarchy().installer()));
    keychain.addTrustedRoot(Certificate::parse(hierarchy().root().certificate, "root"));
    keychain.setTimestampAuthority("http://time.example/ts");

    const std::vector<Identity> found = keychain.identities();
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].fingerprint(), hierarchy().application().sha1);
    EXPECT_EQ(found[1].fingerprint(), hierarchy().installer().sha1);
    EXPECT_TRUE(found[1].key.belongsTo(found[1].certificate));
    EXPECT_EQ(found[1].chain.size(), 1U);
    EXPECT_EQ(keychain.timestampAuthority(), "http://time.example/ts");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(keychain.folder())) {
        EXPECT_EQ(mode(entry.path()), entry.is_directory() ? 0700U : 0600U) << entry.path();
    }
    EXPECT_EQ(mode(keychain.folder()), 0700U);
}

TEST(Keychain, refusesWhatOthersCouldReadOrChange) {
    const struct {
        std::string path;
        mode_t opened;
        bool keysRefused, rootsRefused;
    } cases[] = {
        {"", 0750, true, false},
        {"", 0720, true, true},
        {"identities", 0710, true, false},
        {"identities/" + hierarchy().installer().sha1 + ".pem", 0640, true, false},
        {"roots", 0702, false, true},
        {"roots/" + hierarchy().root().sha256 + ".pem", 0620, false, true},
        {"roots/" + hierarchy().root().sha256 + ".pem", 0644, false, false},
    };
    const Sandbox sandbox;
    const Keychain keychain(sandbox / "keychain");
    keychain.add(identity(hierarchy().installer()));
    keychain.addTrustedRoot(Certificate::parse(hierarchy().root().certificate, "root"));
    const auto refuses = [](const auto& action) {
        try {
            action();
            return false;
        } catch (const FormatError& error) {
            return std::string(error.what()).find("is open to other users") != std::string::npos;
        }
    };
    for (const auto& example : cases) {
        const FileURL url = keychain.folder() / example.path;
        const mode_t previous = mode(keychain.folder() / example.path);
        ::chmod(url.c_str(), example.opened);
        EXPECT_EQ(refuses([&] { keychain.identities(); }), example.keysRefused) << url << std::oct << example.opened;
        EXPECT_EQ(refuses([&] { keychain.trustedRoots(); }), example.rootsRefused) << url << std::oct << example.opened;
        ::chmod(url.c_str(), previous);
    }
}

TEST(Keychain, completesChainsFromCertificatesThatCameAlone) {
    const Sandbox sandbox;
    const Keychain keychain(sandbox / "keychain");
    Identity alone = identity(hierarchy().installer());
    alone.chain.clear();
    keychain.add(alone);
    keychain.addTrustedRoot(Certificate::parse(hierarchy().root().certificate, "root"));
    EXPECT_FALSE(keychain.chain(keychain.identities()[0], currentTime()).isTrusted());
    keychain.addIntermediate(Certificate::parse(hierarchy().intermediate().certificate, "intermediate"));
    EXPECT_TRUE(keychain.chain(keychain.identities()[0], currentTime()).isTrusted());
}

TEST(Keychain, removesByFingerprintInEitherCase) {
    const Sandbox sandbox;
    const Keychain keychain(sandbox / "keychain");
    keychain.add(identity(hierarchy().installer()));
    EXPECT_FALSE(keychain.removeIdentity(hierarchy().application().sha1));
    std::string lowercase = hierarchy().installer().sha1;
    for (char& letter : lowercase) letter = static_cast<char>(std::tolower(letter));
    EXPECT_TRUE(keychain.removeIdentity(lowercase));
    EXPECT_TRUE(keychain.identities().empty());
    EXPECT_FALSE(keychain.removeIdentity(lowercase));
}

TEST(Keychain, acceptsOnlyWebAddressesOfAuthorities) {
    const Sandbox sandbox;
    const Keychain keychain(sandbox / "keychain");
    for (const std::string address : {"", "ftp://time.example/", "file:///etc/passwd", "time.example", "http://",
                                      "https://user:secret@time.example/", "http://time.example/a b"}) {
        EXPECT_THROW(keychain.setTimestampAuthority(address), HTTPClient::Error) << address;
    }
    EXPECT_EQ(keychain.timestampAuthority(), "http://timestamp.apple.com/ts01");
}

} // namespace
} // namespace corvane
