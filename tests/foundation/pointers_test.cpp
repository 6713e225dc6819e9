#include "foundation/pointers.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

namespace {

// Counts its destructions in a counter owned by the test.
class Tracked {
 public:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  virtual ~Tracked() { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Deleting it through a Tracked pointer must run this destructor too.
class TrackedDerived : public Tracked {
 public:
  TrackedDerived(int* destroyed, int* derivedDestroyed)
      : Tracked(destroyed), derivedDestroyed_(derivedDestroyed), payload_(1000, 'x') {}
  ~TrackedDerived() override { ++*derivedDestroyed_; }

 private:
  int* derivedDestroyed_;
  std::string payload_;
};

TEST(CountedPointer, NullHolderHasACounterAndDestroysNothing) {
  CountedPointer<Tracked> empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(empty.useCount(), 1);
  CountedPointer<Tracked> copy(empty);
  EXPECT_EQ(empty.useCount(), 2);
}

TEST(CountedPointer, LastOfTwoCopiesDestroysOnce) {
  int destroyed = 0;
  auto* first = new CountedPointer<Tracked>(new Tracked(&destroyed));
  auto* second = new CountedPointer<Tracked>(*first);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(second->useCount(), 2);
  delete first;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(second->useCount(), 1);
  delete second;
  EXPECT_EQ(destroyed, 1);
}

TEST(CountedPointer, ResetOnLastHolderDestroysBeforeReturning) {
  int destroyed = 0;
  CountedPointer<Tracked> holder(new Tracked(&destroyed));
  holder.reset(new Tracked(&destroyed));
  EXPECT_EQ(destroyed, 1);
  holder.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(holder.get(), nullptr);
}

TEST(CountedPointer, ResetOfASharerLeavesTheOthersObject) {
  int destroyed = 0;
  CountedPointer<Tracked> a(new Tracked(&destroyed));
  CountedPointer<Tracked> b(a);
  b.reset();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a.useCount(), 1);
  EXPECT_EQ(b.useCount(), 1);
}

TEST(CountedPointer, AssignmentSharesAndReleasesTheOldObject) {
  int destroyedA = 0;
  int destroyedB = 0;
  CountedPointer<Tracked> a(new Tracked(&destroyedA));
  CountedPointer<Tracked> b(new Tracked(&destroyedB));
  b = a;
  EXPECT_EQ(destroyedB, 1);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.useCount(), 2);

  CountedPointer<Tracked>& alias = a;
  a = alias;  // self-assignment
  EXPECT_EQ(a.useCount(), 2);
  EXPECT_EQ(destroyedA, 0);
}

TEST(CountedPointer, SwapExchangesObjectAndCounter) {
  int destroyed = 0;
  CountedPointer<Tracked> a(new Tracked(&destroyed));
  CountedPointer<Tracked> shared(a);
  CountedPointer<Tracked> b;
  Tracked* object = a.get();
  a.swap(b);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(a.useCount(), 1);
  EXPECT_EQ(b.get(), object);
  EXPECT_EQ(b.useCount(), 2);
}

TEST(CountedPointer, BaseHolderDeletesTheDerivedObject) {
  int destroyed = 0;
  int derivedDestroyed = 0;
  {
    CountedPointer<TrackedDerived> derived(new TrackedDerived(&destroyed, &derivedDestroyed));
    CountedPointer<Tracked> base(derived);  // shares the counter
    EXPECT_EQ(base.useCount(), 2);
    derived.reset();
    EXPECT_EQ(derivedDestroyed, 0);
  }
  EXPECT_EQ(derivedDestroyed, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(OwnedPointer, ResetDeletesTheHeldObject) {
  int destroyed = 0;
  int derivedDestroyed = 0;
  OwnedPointer<Tracked> owner(new TrackedDerived(&destroyed, &derivedDestroyed));
  owner.reset(new Tracked(&destroyed));
  EXPECT_EQ(derivedDestroyed, 1);
  EXPECT_EQ(destroyed, 1);
  owner.reset(nullptr);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(owner.get(), nullptr);
}

TEST(OwnedPointer, DestructorAndMoveDeleteExactlyOnce) {
  int destroyed = 0;
  {
    OwnedPointer<Tracked> first(new Tracked(&destroyed));
    OwnedPointer<Tracked> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    OwnedPointer<Tracked> third(new Tracked(&destroyed));
    third = std::move(second);
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(ScopedArray, ResetAndSwapHandBuffersOver) {
  // Leaks or double frees show up under the sanitizer build.
  ScopedArray buffer(new uint8_t[16]());
  buffer.reset(new uint8_t[32]());
  buffer.get()[31] = 7;

  uint8_t* raw = new uint8_t[8]();
  uint8_t* held = buffer.get();
  buffer.swap(raw);
  EXPECT_EQ(raw, held);
  EXPECT_EQ(raw[31], 7);
  delete[] raw;

  buffer.reset();
  EXPECT_EQ(buffer.get(), nullptr);
}

int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

TEST(GLibHolders, ReleaseWhatTheyHold) {
  {
    GCharsHolder text(g_strdup("freed by the holder"));
    EXPECT_STREQ(text.get(), "freed by the holder");
  }

  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer watch = object;
  g_object_add_weak_pointer(object, &watch);
  {
    GObjectRef ref(object);
    EXPECT_EQ(ref.get(), object);
  }
  EXPECT_EQ(watch, nullptr);  // the last reference was dropped

  const int before = openDescriptors();
  {
    GDirHandle dir(g_dir_open("/", 0, nullptr));
    ASSERT_NE(dir.get(), nullptr);
    EXPECT_EQ(openDescriptors(), before + 1);
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
