/*
 * Checks the error values and the contexts. Wrap puts its text in front with ": ", and the kind,
 * the cause and any payload can still be reached through chains of wraps and through joins. The
 * shared not-found error is matched through wrapping, but equal text built elsewhere is not
 * matched. PathError words errno in lower case and gives each errno its kind. Cancelling a
 * context, or reaching its deadline, reaches its children.
 */
#include "internal/support/error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "internal/support/context.h"

namespace modpact::support {
namespace {

// A payload for these tests; As<SchemaPayload> finds it below a wrap or inside a join and gives
// null where none was attached.
struct SchemaPayload : ErrorPayload {
  explicit SchemaPayload(int s) : schema(s) {}
  int schema;
};

TEST(Error, WrapKeepsTextKindAndPayloadReachable) {
  Error base = Error::WithPayload("schema 2 is newer", SchemaPayload(2), ErrorKind::None);
  Error missing("no such file or directory", ErrorKind::NotExist);
  Error wrapped = Error::Wrap("read lock", Error::Wrap("open x", missing));
  EXPECT_EQ(wrapped.Text(), "read lock: open x: no such file or directory");
  EXPECT_TRUE(wrapped.Is(ErrorKind::NotExist));
  EXPECT_FALSE(wrapped.Is(ErrorKind::DeadlineExceeded));
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Text(), "open x: no such file or directory");

  // The empty Error() in the list is dropped: the joined text has two lines and Joined() holds two
  // errors. The payload is still found inside the wrapped third one.
  Error joined = Error::Join({Error("a: required"), Error(), Error::Wrap("b", base)});
  EXPECT_EQ(joined.Text(), "a: required\nb: schema 2 is newer");
  ASSERT_EQ(joined.Joined().size(), 2u);
  ASSERT_NE(joined.As<SchemaPayload>(), nullptr);
  EXPECT_EQ(joined.As<SchemaPayload>()->schema, 2);
  EXPECT_EQ(Error("x").As<SchemaPayload>(), nullptr);
  EXPECT_FALSE(Error::Join({}));
  EXPECT_FALSE(Error());
}

TEST(Error, WrapWithPayloadKeepsTheCauseAndThePayload) {
  Error missing("no such file or directory", ErrorKind::NotExist);
  // The wrap adds "card.json: " in front of the cause's text but keeps that cause as Cause(). The
  // payload is attached at this level, and the outer Wrap below still reaches it.
  Error e = Error::WrapWithPayload("card.json", missing, SchemaPayload(7));
  EXPECT_EQ(e.Text(), "card.json: no such file or directory");
  EXPECT_TRUE(e.Is(ErrorKind::NotExist));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "no such file or directory");
  Error outer = Error::Wrap("card", e);
  ASSERT_NE(outer.As<SchemaPayload>(), nullptr);
  EXPECT_EQ(outer.As<SchemaPayload>()->schema, 7);
}

TEST(Error, NotFoundIsOneValueFoundThroughWrapping) {
  EXPECT_EQ(NotFoundError().Text(), "not found");
  // Both calls give the same address, so NotFoundError hands out one shared value rather than
  // building a new one each time.
  EXPECT_EQ(&NotFoundError(), &NotFoundError());
  EXPECT_TRUE(Error::Wrap("agent remove", NotFoundError()).Is(ErrorKind::NotFound));
  // The same text made elsewhere is another error.
  EXPECT_FALSE(Error("not found").Is(ErrorKind::NotFound));
}

TEST(Error, PathErrorWordsErrnoInLowerCase) {
  struct Case { int err; const char* text; ErrorKind kind; };
  for (const auto& c : {Case{ENOENT, "open a/b: no such file or directory", ErrorKind::NotExist},
                        Case{EACCES, "open a/b: permission denied", ErrorKind::Permission},
                        Case{EISDIR, "open a/b: is a directory", ErrorKind::None}}) {
    Error e = PathError("open", "a/b", c.err);
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_TRUE(e.Is(c.kind));
  }
}

TEST(Context, DeadlineAndCancellationReachChildren) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline());

  Context parent = bg.WithCancel();
  // The child asks for an hour but is cancelled through its parent long before that.
  Context child = parent.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_EQ(child.Err().Text(), "context canceled");
  EXPECT_TRUE(child.Err().Is(ErrorKind::Canceled));

  Context shortOne = bg.WithTimeout(std::chrono::milliseconds(1));
  Context longer = shortOne.WithTimeout(std::chrono::hours(1));
  EXPECT_EQ(longer.Deadline(), shortOne.Deadline());  // a child never outlives its parent
  // Five milliseconds is well past the 1 ms deadline, so Err reports it and Remaining is clamped
  // at zero rather than going negative.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(longer.Err().Text(), "context deadline exceeded");
  EXPECT_TRUE(longer.Err().Is(ErrorKind::DeadlineExceeded));
  EXPECT_EQ(longer.Remaining(), Duration::zero());
}

}  // namespace
}  // namespace modpact::support
