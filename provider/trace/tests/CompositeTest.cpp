/*
 * Checks how one trace object stores masks, names and filters, and how settings, lines and
 * ownership move through a tree of them. Trees are built with CaptureOVQ leaves, whose recorded
 * lines, labels and masks are compared with what was sent in at the top. Leaves on the stack are
 * detached before they go out of scope, so that no node is left pointing at a dead child.
 */
#include <gtest/gtest.h>

#include <string>

#include "provider/trace/OVQBase.h"
#include "provider/trace/OVQComposite.h"
#include "provider/trace/tests/TraceTestUtil.h"

using trace_test::CaptureOVQ;

namespace {

// A bare composite for use as an inner node; ReservedOp does nothing, as no test here depends on
// it.
class Node : public OVQComposite {
 public:
  Node() : OVQComposite(nullptr, 0) {}
  unsigned ReservedOp(void*) override { return 0; }
};

TEST(OVQ, MaskAndLevelSettings) {
  CaptureOVQ o;
  o.SetMask(0xFFFFFFFF);
  // Only bits 0 to 25 are stored, the categories and levels of kStoredMaskBits.
  EXPECT_EQ(o.GetMask(), 0x3FFFFFFu);
  o.SetMask(0x1234);
  o.SetLevel(0x100000);  // threshold: Error up to Entry_Exit
  // In threshold mode a level brings in the ones below it: 0x10000 up to 0x100000 add up to
  // 0x1F0000, and the categories 0x1234 stay as they were.
  EXPECT_EQ(o.GetMask(), 0x1F1234u);
  o.SetLevelBitmaskMode(true);
  o.SetLevel(0x100000);
  // In bitmask mode the value is taken as it is, so the lower levels set before are gone.
  EXPECT_EQ(o.GetMask(), 0x101234u);
  o.SetLevelBitmaskMode(false);
  o.SetLevel(0);
  EXPECT_EQ(o.GetMask(), 0x1234u);
  o.SetCategories(0xABCDEF);
  // Categories are cut to their 16 bits, so the 0xAB of 0xABCDEF does not spill into the levels.
  EXPECT_EQ(o.GetMask(), 0xCDEFu);
}

// The highest level bit decides the name, so 0x410000 is Detailed and 0x30000 is Special. A bit
// above Detailed gives Unknown even when known levels are set beside it, as in 0x2410000.
TEST(OVQ, LevelNames) {
  const std::pair<unsigned, const char*> cases[] = {
      {0x10000, "Error"},       {0x20000, "Special"},     {0x40000, "State Transition"},
      {0x80000, "Significant"}, {0x100000, "Entry_Exit"}, {0x200000, "Arbitrary"},
      {0x400000, "Detailed"},   {0x410000, "Detailed"},   {0x30000, "Special"},
      {0x0, "Unknown"},         {0xFFFF, "Unknown"},      {0x800000, "Unknown"},
      {0x2410000, "Unknown"},   {0x1000000, "Unknown"}};
  for (const auto& [mask, name] : cases) EXPECT_STREQ(OVQ::GetLevelName(mask), name) << mask;
}

TEST(OVQ, NamesAreCut) {
  CaptureOVQ o;
  o.SetAppName(std::string(90, 'a').c_str());
  o.SetClusterName(std::string(90, 'c').c_str());
  o.SetExtraName(std::string(85, 'x').c_str());
  o.SetMask(0x10000);
  // The line's own mask is 0, which by itself is named Unknown; the header is still expected to
  // say Error, the level set on the object.
  o.Output(0, "t");
  auto lines = o.Lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string header = lines[0].substr(0, lines[0].find('\n'));
  EXPECT_NE(header.find(" " + std::string(80, 'a') + ","), std::string::npos);
  EXPECT_NE(header.find("," + std::string(80, 'c') + ",Error," + std::string(79, 'x')),
            std::string::npos);
  // A run of 81 would mean the name was not cut; the search for 80 between separators checks that
  // nothing more was lost.
  EXPECT_EQ(header.find(std::string(81, 'a')), std::string::npos);
  char name[128];
  EXPECT_EQ(std::string(o.GetAppName(name, sizeof name)), std::string(80, 'a'));
}

TEST(OVQ, FilterListKeepsNonNullTagsUpToTheCap) {
  CaptureOVQ o;
  const char* tags[] = {"alpha", nullptr, "beta"};
  EXPECT_TRUE(o.SetFilterList(tags, 3));
  // The null entry is skipped and not counted, so three pointers give two tags.
  EXPECT_EQ(o.GetFilterCount(), 2u);
  o.SetMask(0x410001);
  o.Enable(true);
  o.SetTagFilter(true);
  EXPECT_TRUE(o.IsTagEnabled("alpha", 0x400001));
  EXPECT_TRUE(o.IsTagEnabled("beta", 0x400001));
  EXPECT_FALSE(o.IsTagEnabled("gamma", 0x400001));
  EXPECT_FALSE(o.IsTagEnabled("", 0x400001));
  o.SetEmptyTagPasses(true);
  // A null tag passes as an empty one once empty tags are let through, though it is still not a
  // member of the list.
  EXPECT_TRUE(o.IsTagEnabled(nullptr, 0x400001));
  EXPECT_FALSE(o.IsInFilterList(nullptr));

  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) many.push_back("tag" + std::to_string(i));
  // The pointers are gathered only after the strings are all in place, because a growing vector
  // moves its strings and would leave earlier pointers dangling.
  std::vector<const char*> pointers;
  for (auto& s : many) pointers.push_back(s.c_str());
  std::string longTag(200, 'L');
  pointers[0] = longTag.c_str();
  EXPECT_TRUE(o.SetFilterList(pointers.data(), static_cast<unsigned>(pointers.size())));
  // The cap of 100 keeps entries 0 to 99, so tag99 is the last one in and tag100 is out.
  EXPECT_EQ(o.GetFilterCount(), 100u);
  EXPECT_TRUE(o.IsInFilterList("tag99"));
  EXPECT_FALSE(o.IsInFilterList("tag100"));
  // A tag of 130 characters matches the stored one of 200, which shows that long tags are compared
  // by a shortened prefix.
  EXPECT_TRUE(o.IsInFilterList(std::string(130, 'L').c_str()));
}

TEST(OVQComposite, BroadcastsSettingsAndLinesThroughNestedNodes) {
  OVQBase root(nullptr, 0);
  Node middle;
  CaptureOVQ leaf, sibling;
  root.Add(&middle);
  middle.Add(&leaf);
  root.Add(&sibling);
  root.SetAppName("App");
  root.SetMask(0x410001);
  root.SetCategoryMask(0x1);
  root.SetLevelMask(0x41);
  root.SetHostName("h");
  root.Enable(true);
  // The leaf hangs two levels below the root, so its values prove that the middle node passes
  // settings on.
  for (OVQ* o : {static_cast<OVQ*>(&middle), static_cast<OVQ*>(&leaf),
                 static_cast<OVQ*>(&sibling)}) {
    EXPECT_EQ(o->GetMask(), 0x410001u);
    EXPECT_EQ(o->GetCategoryMask(), 0x1u);
    EXPECT_EQ(o->GetLevelMask(), 0x41u);
    EXPECT_TRUE(o->IsEnabled());
  }
  root.Trace(0x400001, "x=%d", 1);
  // Level 0x100000 is not in the root's mask 0x410001, so this line must not add to the count of
  // one per leaf.
  root.Trace(0x100001, "not enabled at the root");
  EXPECT_EQ(leaf.Lines().size(), 1u);
  EXPECT_EQ(sibling.Lines().size(), 1u);
  EXPECT_NE(leaf.Lines()[0].find(" App,h,Detailed\n"), std::string::npos);
  // SetLineCountRotation is not passed on; SetLocalMask stays on the node.
  root.SetLineCountRotation(true);
  EXPECT_FALSE(leaf.GetLineCountRotation());
  middle.SetLocalMask(0x10002);
  EXPECT_EQ(middle.GetMask(), 0x10002u);
  EXPECT_EQ(leaf.GetMask(), 0x410001u);
  // Locals go in reverse order, children before the root, so the links are cut while both ends
  // still exist.
  root.RemoveAll();
  middle.RemoveAll();
}

TEST(OVQComposite, AddCopiesTheNodeSettingsButNotFiltersOrHeaderNames) {
  OVQBase root(nullptr, 0);
  CaptureOVQ early;
  root.Add(&early);
  root.SetAppName("App");
  root.SetMask(0x410001);
  root.SetTimestamps(false);
  root.SetTagSuffix(true);
  root.SetCategoryCheck(true);
  root.SetLevelBitmaskMode(true);
  root.SetCategoryMask(0x7);
  root.SetLevelMask(0x41);
  root.SetLineCountRotation(true);
  root.Enable(true);
  EXPECT_TRUE(early.IsEnabled());  // by the broadcast
  // Line count rotation is the exception: a child already in the tree does not get it, while one
  // added later does, as checked below.
  EXPECT_FALSE(early.GetLineCountRotation());

  CaptureOVQ late;
  EXPECT_EQ(root.Add(&late), &late);
  EXPECT_TRUE(late.IsEnabled());
  EXPECT_EQ(late.GetMask(), 0x410001u);
  EXPECT_FALSE(late.GetTimestamps());
  EXPECT_TRUE(late.GetTagSuffix());
  EXPECT_TRUE(late.GetCategoryCheck());
  EXPECT_TRUE(late.GetLevelBitmaskMode());
  EXPECT_TRUE(late.GetLineCountRotation());
  char name[81];
  EXPECT_STREQ(late.GetAppName(name, sizeof name), "App");
  // The category and level masks are not copied by Add, so a late child starts with 0 although the
  // root holds 0x7 and 0x41.
  EXPECT_EQ(late.GetCategoryMask(), 0u);
  EXPECT_EQ(late.GetLevelMask(), 0u);
  EXPECT_EQ(root.Add(nullptr), nullptr);
  EXPECT_EQ(root.GetCount(), 2u);
  root.RemoveAll();
}

TEST(OVQComposite, ChildListOperations) {
  Node node;
  CaptureOVQ a, b, stranger;
  node.Add(&a);
  node.Add(&b);
  // Children are numbered from 1, so 0 and any number past the count give null.
  EXPECT_EQ(node.GetChild(0), nullptr);
  EXPECT_EQ(node.GetChild(1), &a);
  EXPECT_EQ(node.GetChild(2), &b);
  EXPECT_EQ(node.GetChild(3), nullptr);
  // Removing an object that is not a child returns null and leaves the list alone.
  EXPECT_EQ(node.Remove(&stranger), nullptr);
  EXPECT_EQ(node.GetCount(), 2u);
  EXPECT_EQ(node.Remove(&a), &a);
  EXPECT_EQ(node.GetCount(), 1u);
  EXPECT_EQ(node.RemoveFirst(), &b);
  EXPECT_EQ(node.RemoveFirst(), nullptr);
  EXPECT_EQ(node.GetCount(), 0u);
}

TEST(OVQComposite, RootDoesNotDeleteItsChildrenButAnOwningNodeDoes) {
  std::atomic<int> destroyed{0};
  auto* kept = new CaptureOVQ(&destroyed);
  {
    OVQBase root(nullptr, 0);
    root.Add(kept);
  }
  EXPECT_EQ(destroyed.load(), 0);
  delete kept;
  EXPECT_EQ(destroyed.load(), 1);
  {
    Node owner;
    owner.SetOwnsChildren(true);
    owner.Add(new CaptureOVQ(&destroyed));
    owner.Add(new CaptureOVQ(&destroyed));
  }
  // One from the manual delete above and two deleted by the owning node make 3.
  EXPECT_EQ(destroyed.load(), 3);
}

// A root with one capturing leaf: Detailed lines of category 1, no timestamps.
struct RootWithLeaf {
  RootWithLeaf() {
    // The leaf is added before the settings are made, so it gets them by broadcast.
    root.Add(&leaf);
    root.SetMask(0x400001);
    root.SetCategoryCheck(true);
    root.SetTimestamps(false);
    root.Enable(true);
  }
  ~RootWithLeaf() { root.RemoveAll(); }
  OVQBase root{nullptr, 0};
  CaptureOVQ leaf;
};

TEST(OVQBase, DropsNullTextsAndTestsBeforeFormatting) {
  RootWithLeaf t;
  EXPECT_EQ(t.root.Output(0x400001, nullptr), 0u);
  // %s with a bad pointer would crash if this line were formatted.
  t.root.Trace(0x10001, "%s", reinterpret_cast<const char*>(16));
  // The level is enabled here but category 2 is not, so the line falls to the category check; the
  // one before it fails on its level.
  t.root.Trace(0x400002, "%s", reinterpret_cast<const char*>(16));
  EXPECT_TRUE(t.leaf.Lines().empty());
  t.root.OutputExChecked("a", "b", "t", 0x400001, "text");
  EXPECT_EQ(t.leaf.Labelled(), std::vector<std::string>{"a|b|t|text"});
}

TEST(OVQBase, FormattingCallsReachTheChildren) {
  RootWithLeaf t;
  t.root.Trace(0x400001, "trace %d", 1);
  t.root.Printf(0x400001, "printf %s", "two");
  t.root.Printf(0x400001, nullptr);
  EXPECT_EQ(t.leaf.Lines(), (std::vector<std::string>{"trace 1", "printf two"}));
  t.root.TraceExMask("a", "b", "t", 0x400001, "mask %d", 3);
  t.root.TraceExMask2("c", nullptr, "u", 0x400001, "mask2 %d", 4);
  t.root.TraceExMask("a", "b", "t", 0x400001, nullptr);
  EXPECT_EQ(t.leaf.Labelled(), (std::vector<std::string>{"a|b|t|mask 3", "c||u|mask2 4"}));
  // Two plain and two labelled lines leave four masks; the calls with a null format leave none.
  EXPECT_EQ(t.leaf.Masks(), (std::vector<unsigned>{0x400001, 0x400001, 0x400001, 0x400001}));
}

}  // namespace
