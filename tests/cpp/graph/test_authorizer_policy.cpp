// Authorizers: the permission bits, request display, and path confinement that
// opens the very file it checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "graph/authorization/authorizer.hpp"

namespace ga = marrowvine::graph::authorization;
using ga::AccessPolicy;
using ga::AccessRequest;
using ga::Action;
using ga::ActionKind;
using ga::ResourceKind;

namespace {

// Scratch directory for one test, created on construction and deleted with its contents when the
// scope ends, including when a failed ASSERT returns early.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/mv_authz_XXXXXX";
    // mkdtemp rewrites the six X's in place, so tmpl has to be a writable array; path keeps its
    // own copy once tmpl is gone.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(std::string_view rel) const { return path + "/" + std::string(rel); }
};

// The temporary stream is flushed and closed at the end of the statement, so the text can be read
// back by the next one.
void write_file(const std::string& p, std::string_view text) { std::ofstream(p) << text; }

// Reads from the descriptor's current offset in 256-byte pieces until end of file or an error. The
// descriptor stays open and remains the caller's.
std::string read_fd(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Expected paths go through realpath because the policy reports resolved ones, and /tmp may itself
// be a link on some systems. The path has to exist already.
std::string canon(const std::string& p) {
  char buf[4096];
  return ::realpath(p.c_str(), buf);
}

}  // namespace

TEST(AccessPolicyBits, EmptyRefusesNamingBothKinds) {
  AccessPolicy p(std::nullopt, 0);
  auto r = p.authorize({Action::read(), ga::resource::Data{}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the host's access policy does not allow Read on Data");
  // The refusal names the kind, Custom, and not the action's own name "frobnicate".
  EXPECT_EQ(p.authorize({Action::custom("frobnicate"), ga::resource::Schema{}}).error(),
            "the host's access policy does not allow Custom on Schema");
}

TEST(AccessPolicyBits, DefinitionAndCustomSlotsAreSwapped) {
  // Bit 4 grants Read on Custom resources and leaves Read on Definition refused, which pins the
  // bit layout that callers' masks depend on.
  AccessPolicy only_custom(std::nullopt, std::uint64_t{1} << 4);
  EXPECT_FALSE(only_custom.authorize({Action::read(), ga::resource::Definition{ga::DefinitionKind::Query, "q"}}));
  EXPECT_TRUE(only_custom.authorize({Action::read(), ga::resource::Custom{"thing", std::nullopt}}));
  AccessPolicy custom_row(std::nullopt, std::uint64_t{1} << 30);  // Custom action on Data
  // One bit covers custom actions whatever their name: "a" and "b" both pass, while Read on the
  // same Data does not.
  EXPECT_TRUE(custom_row.authorize({Action::custom("a"), ga::resource::Data{}}));
  EXPECT_TRUE(custom_row.authorize({Action::custom("b"), ga::resource::Data{}}));
  EXPECT_FALSE(custom_row.authorize({Action::read(), ga::resource::Data{}}));
  EXPECT_EQ(AccessPolicy(std::nullopt, ~std::uint64_t{0}).allowed(), AccessPolicy::kAllBits);
  EXPECT_TRUE(ga::AllowAll().authorize({Action::delete_(), ga::resource::File{"/etc/passwd"}}));
}

TEST(AccessRequestDisplay, TableAndOwnedForm) {
  struct Case {
    AccessRequest r;
    const char* text;
  };
  // Kinds print bare and names print quoted, with parentheses only when at least one is present.
  // Custom actions and resources print their own names. The byte 0xFF is not valid UTF-8, so it
  // prints as EF BF BD, the encoding of U+FFFD.
  const std::vector<Case> cases = {
      {{Action::read(), ga::resource::Schema{}}, "Read Schema"},
      {{Action::create(), ga::resource::Data{}}, "Create Data"},
      {{Action::create(), ga::resource::Data{ga::ElementKind::Vertex, std::nullopt}}, "Create Data(vertex)"},
      {{Action::update(), ga::resource::Data{std::nullopt, "person"}}, "Update Data(\"person\")"},
      {{Action::delete_(), ga::resource::Data{ga::ElementKind::Edge, "knows"}}, "Delete Data(edge \"knows\")"},
      {{Action::execute(), ga::resource::Definition{}}, "Execute Definition"},
      {{Action::read(), ga::resource::Definition{ga::DefinitionKind::Compression, std::nullopt}},
       "Read Definition(compression)"},
      {{Action::read(), ga::resource::Definition{std::nullopt, "q"}}, "Read Definition(\"q\")"},
      {{Action::read(), ga::resource::Definition{ga::DefinitionKind::Query, "q"}}, "Read Definition(query \"q\")"},
      {{Action::read(), ga::resource::File{"a/b.xml"}}, "Read File(\"a/b.xml\")"},
      {{Action::read(), ga::resource::File{"bad\xFF"}}, "Read File(\"bad\xEF\xBF\xBD\")"},
      {{Action::update(), ga::resource::Option{"memory.limit"}}, "Update Option(\"memory.limit\")"},
      {{Action::custom("poke"), ga::resource::Custom{"gadget", std::nullopt}}, "poke gadget"},
      {{Action::custom("poke"), ga::resource::Custom{"gadget", "g1"}}, "poke gadget(\"g1\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.display(), c.text);
    const auto owned = ga::AccessRequestBuf::from(c.r);
    EXPECT_EQ(owned.display(), c.text);
    EXPECT_EQ(owned.to_error().display(), c.text);
  }
  // Picks the Delete Data(edge "knows") row by position, so a row inserted before it would change
  // what is compared here.
  EXPECT_EQ(ga::AccessRequestBuf::from(cases[4].r).resource.debug(), "Data { element: Some(Edge), label: Some(\"knows\") }");
}

TEST(PathConfinement, ResolvesInsideRefusesOutside) {
  TempDir t;
  ::mkdir((t / "root").c_str(), 0755);
  ::mkdir((t / "root/out").c_str(), 0755);
  ::mkdir((t / "rootling").c_str(), 0755);
  const std::string R = canon(t / "root");
  AccessPolicy p(t / "root", 0);
  EXPECT_EQ(*p.resolve_file("out/g.graphml"), R + "/out/g.graphml");
  // Neither a nor b exists: names that are still missing resolve beneath the root, so a path can
  // be checked before its file is created.
  EXPECT_EQ(*p.resolve_file("a/b/c.graphml"), R + "/a/b/c.graphml");
  EXPECT_EQ(*p.resolve_file(""), R);
  EXPECT_EQ(*p.resolve_file("."), R);
  EXPECT_EQ(*p.resolve_file(R + "/x"), R + "/x");
  EXPECT_EQ(p.resolve_file("../x").error(), "'../x' is outside the file root '" + R + "'");
  // The first ".." cancels a, the second climbs above the root, and x would land beside it. The
  // message quotes the path as it was asked for, but the root as resolved.
  EXPECT_EQ(p.resolve_file("a/../../x").error(), "'a/../../x' is outside the file root '" + R + "'");
  // "rootling" begins with the text "root", so comparing plain string prefixes without a separator
  // would wrongly accept it.
  EXPECT_FALSE(p.resolve_file(canon(t / "rootling") + "/f"));
  EXPECT_FALSE(p.resolve_file("/etc/passwd"));
}

TEST(PathConfinement, SymbolicLinks) {
  TempDir t;
  ::mkdir((t / "root").c_str(), 0755);
  ::mkdir((t / "root/in").c_str(), 0755);
  ::mkdir((t / "outside").c_str(), 0755);
  // Four links: leak leads out of the root, alias stays within it, dangling points at nothing, and
  // rootlink is another name for the root itself.
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "root/leak").c_str()), 0);
  ASSERT_EQ(::symlink((t / "root/in").c_str(), (t / "root/alias").c_str()), 0);
  ASSERT_EQ(::symlink((t / "nowhere").c_str(), (t / "root/dangling").c_str()), 0);
  ASSERT_EQ(::symlink((t / "root").c_str(), (t / "rootlink").c_str()), 0);
  const std::string R = canon(t / "root");
  AccessPolicy p(t / "root", 0);
  EXPECT_FALSE(p.resolve_file("leak/f"));
  EXPECT_EQ(*p.resolve_file("alias/f"), R + "/in/f");
  // Unlike a plain missing name, a link whose target is missing is refused; its target here lies
  // outside the root.
  EXPECT_FALSE(p.resolve_file("dangling"));
  AccessPolicy via_link(t / "rootlink", 0);
  EXPECT_EQ(via_link.resolve_file("../x").error(), "'../x' is outside the file root '" + R + "'");
  AccessPolicy missing(t / "absent", 0);
  // The root is resolved when a path is asked for, so constructing the policy succeeded. rfind
  // from position 0 tests only the start of the message, because the system's reason follows it.
  EXPECT_EQ(missing.resolve_file("x").error().rfind("the file root '" + (t / "absent") + "' cannot be resolved: ", 0), 0u);
  ::mkdir((t / "absent").c_str(), 0755);
  // The same policy object works once the directory exists, so the earlier failure was not
  // remembered.
  EXPECT_TRUE(missing.resolve_file("x"));
}

TEST(PathConfinement, WithoutRootPathsComeBackUnchanged) {
  // With no root there is nothing to confine, and not even "." or ".." is normalised away.
  EXPECT_EQ(*ga::AllowAll().resolve_file("../a/./b"), "../a/./b");
  EXPECT_EQ(*AccessPolicy(std::nullopt, 0).resolve_file("../a"), "../a");
}

TEST(PathConfinement, OpenFileOpensTheCheckedFileOnly) {
  TempDir t;
  ::mkdir((t / "root").c_str(), 0755);
  ::mkdir((t / "outside").c_str(), 0755);
  write_file(t / "root/inside.txt", "INSIDE");
  write_file(t / "outside/f", "SECRET");
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "root/leak").c_str()), 0);
  AccessPolicy p(t / "root", 0);
  auto fd = p.open_file("inside.txt", O_RDONLY, 0);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_fd(fd->get()), "INSIDE");
  auto leak = p.open_file("leak/f", O_RDONLY, 0);
  ASSERT_FALSE(leak);
  // The refusal flag separates a path the policy turned down from an open the system failed, as
  // with nope.txt below.
  ASSERT_TRUE(leak.error().refusal);
  // "new" does not exist, so handing this text to the kernel unchanged would fail with ENOENT. It
  // succeeds because the resolved path, made.txt in the root, is what gets opened.
  auto created = p.open_file("new/../made.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(created) << created.error().message();
  struct stat st {};
  EXPECT_EQ(::stat((t / "root/made.txt").c_str(), &st), 0);
  auto missing = p.open_file("nope.txt", O_RDONLY, 0);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().refusal);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  // A directory opens beneath the root too, with a mode given as for files.
  auto dir = p.open_file(".", O_RDONLY | O_DIRECTORY, 0666);
  // Plain open ignores a mode when nothing is created, whereas Linux openat2 rejects a nonzero one
  // with EINVAL; the 0666 must not make this open fail.
  ASSERT_TRUE(dir) << dir.error().message();
}

// Races open_file against a thread that keeps exchanging directory d with a link leading outside,
// so a check made on one and an open made on the other would read "SECRET".
TEST(PathConfinement, SymlinkSwappedInDuringOpenNeverEscapes) {
  TempDir t;
  ::mkdir((t / "root").c_str(), 0755);
  ::mkdir((t / "root/d").c_str(), 0755);
  ::mkdir((t / "outside").c_str(), 0755);
  write_file(t / "root/d/f", "INSIDE");
  write_file(t / "outside/f", "SECRET");
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "root/alt").c_str()), 0);
  AccessPolicy p(t / "root", 0);
  std::atomic<bool> stop{false};
  const std::string d = t / "root/d", alt = t / "root/alt";
  // RENAME_EXCHANGE swaps the two names atomically, so d exists at every moment, as either the
  // real directory or the link.
  std::thread flipper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
  });
  int inside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto fd = p.open_file("d/f", O_RDONLY, 0);
    // A failed open is an acceptable outcome here, since d may be the link at that instant.
    if (!fd) continue;
    const std::string text = read_fd(fd->get());
    ASSERT_NE(text, "SECRET") << "escaped the root on attempt " << i;
    if (text == "INSIDE") ++inside;
  }
  // The flipper loops until it sees this flag, so it must be set before the join.
  stop = true;
  flipper.join();
  // Without one successful read, the loop would also pass if every open had failed.
  EXPECT_GT(inside, 0);
}

TEST(Authorizers, OnlyAllowAllSaysItAllowsEverything) {
  EXPECT_TRUE(ga::AllowAll().allows_everything());
  EXPECT_TRUE(ga::AllowAll::shared()->allows_everything());
  // Both calls have to return the same shared instance, not merely equal ones.
  EXPECT_EQ(ga::AllowAll::shared(), ga::AllowAll::shared());
  // Even every bit set is a policy the runs consult: it may confine files under a root.
  EXPECT_FALSE(AccessPolicy(std::nullopt, AccessPolicy::kAllBits).allows_everything());
  EXPECT_FALSE(AccessPolicy(std::string("/tmp"), AccessPolicy::kAllBits).allows_everything());
}
