/*
 * Checks how a path becomes a store directory: what exists at the path decides first, and a
 * missing path is judged by its extension. Choosing must not create anything, and the location
 * must stay the text that was passed in, without normalising.
 */
#include "persist/dir/store_location.hpp"

#include <gtest/gtest.h>

#include "persist/dir/fs_dir.hpp"
#include "scratch.hpp"

namespace marrowvine::persist::dir {
namespace store_location_test {

using dir_test::exists;
using dir_test::Scratch;

// A search from position 0 backwards can match only at the start, so this is a prefix test.
bool is_single_file(const SharedStoreDir& d) { return d->debug().rfind("SingleFileDir", 0) == 0; }

TEST(StoreLocation, ChoosesByWhatThePathHolds) {
    Scratch scratch;
    dir_test::put_file(scratch / "plain_name", "x");
    ::mkdir((scratch / "dir.mstore").c_str(), 0777);
    struct Case {
        std::string path;
        bool single_file;
    };
    const Case cases[] = {
        {scratch / "plain_name", true},   // an existing regular file, whatever its name
        {scratch / "dir.mstore", false},  // an existing directory never
        {scratch / "new.MSTORE", true},   // missing, the extension in any case
        {scratch / "new.mstore", true},  {scratch / "new.mstore.bak", false},  // a further extension
        {scratch / ".mstore", false},                                          // the only dot comes first
        {scratch / "new_store", false},                                        // missing, no extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Noted before the call, because some cases exist beforehand and others must still be
        // missing afterwards.
        const bool existed = exists(c.path);
        auto d = store_dir_at(c.path);
        EXPECT_EQ(is_single_file(d), c.single_file) << d->debug();
        EXPECT_EQ(exists(c.path), existed) << "the call created something";
        EXPECT_EQ(d->location(), c.path);
    }
}

TEST(StoreLocation, APlainDirectoryKeepsThePathAsWritten) {
    auto d = store_dir_at("relative/../store_dir");
    auto* fs = dynamic_cast<const FsDir*>(d.get());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->root(), "relative/../store_dir");
    EXPECT_EQ(d->location(), "relative/../store_dir");
    const std::string text = "another";
    EXPECT_EQ(into_store_dir(text)->location(), "another");
    // Compares the handles, so a directory passed in must come back itself, not as a second one
    // for the same path.
    EXPECT_EQ(into_store_dir(d), d);
}

}  // namespace store_location_test
}  // namespace marrowvine::persist::dir
