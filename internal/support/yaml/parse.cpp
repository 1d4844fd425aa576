// The reader: libyaml's events become nodes, and the comments, which libyaml
// skips, are recovered from the text between and inside the events (the
// marks' character indexes are turned into byte offsets by a cursor that
// only moves forward, so the whole input is looked at about once).
//
// Attaching comments follows the layout a person reads:
// - a comment after content on its line is the line comment of the node
//   that ended there (or, when none did, of the next node);
// - comment lines before a key or item are its head comment;
// - comment lines that follow the last entry of a block without a blank
//   line, or that stand deeper than the next key, are the foot comment of
//   the entry at their column;
// - before the first content and after a blank line at the end they belong
//   to the document.
#include <yaml.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/support/yaml/reader.h"
#include "internal/support/yaml/resolve.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

namespace {

struct PendingComment {
  std::string_view text;
  int line = 0;
  int col = 0;
  int prevContent = -1;  // line of the last content before it
  int follow = -1;       // line of the first content after it
  bool afterIndicator = false;
  int indicator = 0;     // indicators ("-", "?", ":") seen before it
};

// A collection on the path to the current node; closed ones stay until the
// next entry starts, because their last entries can still take foot comments.
struct Level {
  Node* coll = nullptr;  // nullptr for the document level
  bool flow = false;
  bool mapping = false;
  int col = 0;
  Node* lastEntry = nullptr;  // key or item whose value was completed last
  Node* key = nullptr;        // the key whose value comes next
  bool expectValue = false;
};

// Parsed nodes come from one arena per document, which saves an allocation
// and a free per node. Every node (with its shared_ptr control block) holds
// a reference to the arena, so a subtree can outlive its document; the
// arena goes when its last node goes. Memory is only taken during Parse, on
// one thread (the Builder's); references are dropped on any thread.
//
// The first block is sized from the text (a document of a hundred bytes
// needs a few kilobytes of nodes, not a large block), and each further block
// is twice the one before, up to kBlock: a small document holds little, a
// large one takes few blocks.
class Arena {
 public:
  explicit Arena(size_t textSize) : next_(FirstBlock(textSize)) {}

  // The first block for a text of that many bytes: about the nodes such a
  // text gives, a power of two between kMinBlock and kBlock.
  static size_t FirstBlock(size_t textSize) {
    const size_t want = textSize > kBlock / kNodeBytesPerTextByte ? kBlock : textSize * kNodeBytesPerTextByte;
    return std::clamp(std::bit_ceil(std::max<size_t>(want, 1)), kMinBlock, kBlock);
  }

  void* Allocate(size_t size, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
    if (cur_ == nullptr || pad + size > left_) {
      size_t blockSize = std::max(next_, size + align);
      next_ = std::min(next_ * 2, kBlock);
      blocks_.push_back(std::unique_ptr<char[]>(new char[blockSize]));  // not zeroed
      cur_ = blocks_.back().get();
      left_ = blockSize;
      pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
    }
    void* p = cur_ + pad;
    cur_ += pad + size;
    left_ -= pad + size;
    return p;
  }
  // References taken while parsing are counted plainly and added at once
  // by Flush when the Builder is done. A node dropped before that (on an
  // error path) can take the shared count to zero or below; the arena is
  // only deleted once nothing is left unflushed.
  void Retain() { ++unflushed_; }
  void Flush() {
    refs_.fetch_add(unflushed_, std::memory_order_relaxed);
    unflushed_ = 0;
  }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1 && unflushed_ == 0) delete this;
  }

 private:
  long unflushed_ = 0;
  // The largest block: below malloc's usual mmap threshold, so freed blocks
  // are reused.
  static constexpr size_t kBlock = 64 * 1024;
  static constexpr size_t kMinBlock = 1024;
  // A node with its control block is about 130 bytes, and a manifest's
  // lines ("  id: lib\n") give about one node for every six bytes of text.
  static constexpr size_t kNodeBytesPerTextByte = 24;
  size_t next_;  // the size of the block to take next
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  std::atomic<long> refs_{1};
};

template <typename T>
struct ArenaAllocator {
  using value_type = T;
  explicit ArenaAllocator(Arena* a) : arena(a) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& o) : arena(o.arena) {}  // NOLINT(google-explicit-constructor)
  T* allocate(size_t n) {
    arena->Retain();
    return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, size_t) { arena->Release(); }
  template <typename U>
  bool operator==(const ArenaAllocator<U>& o) const {
    return arena == o.arena;
  }
  Arena* arena;
};

size_t Utf8Width(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

void AppendLineComment(std::string& dst, std::string_view c) {
  if (!dst.empty()) dst.push_back(' ');
  dst.append(c);
}

class Builder {
 public:
  // base: where text starts in the text given to Parse (after a byte
  // order mark), added to the offsets of every node.
  Builder(std::string_view text, size_t base) : text_(text), base_(base), arena_(new Arena(text.size())) {}
  ~Builder() {
    yaml_parser_delete(&parser_);
    arena_->Flush();
    arena_->Release();
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Result<NodePtr> Run();

 private:
  size_t ByteOf(size_t charIndex);
  // Reads [from, to) for comments and indicators; in property mode it stops
  // at the first character that is neither a property, white space nor a
  // comment and returns its offset. `line` is the line at `from`.
  size_t Scan(size_t from, size_t to, int& line, bool properties);
  void ScanGap(const yaml_mark_t& until);
  void Comment(size_t hash, size_t end, int line);
  void SeeContent(int line);
  // levelCol: for a block collection, the column of its entries.
  Status StartNode(const yaml_event_t& ev, NodePtr node, bool collection, bool flow, int levelCol = 0);
  void EndScalar(const yaml_event_t& ev, Node* node, size_t tokenStart, bool block);
  void Complete(Node* n);
  // Hands the pending comments out: to `target` (the node starting now, or
  // nullptr at the end of the document) and to earlier entries.
  void Settle(Node* target, int entryCol, int targetLine, bool docEnd, bool flow);
  // All pending comments as one text, in order, and none pending after.
  std::string DrainPending();
  Node* FootOwner(int col, int* ownerCol) const;
  NodePtr NewNode(Kind kind) {
    // Default- rather than value-initialised: no zero fill before the
    // member initialisers run.
    auto n = std::allocate_shared_for_overwrite<Node>(ArenaAllocator<Node>(arena_));
    n->kind = kind;
    return n;
  }

  std::string_view text_;
  size_t base_ = 0;
  Arena* arena_;
  yaml_parser_t parser_{};
  size_t curChar_ = 0, curByte_ = 0;
  yaml_mark_t prevEnd_{};

  NodePtr doc_;
  std::vector<Level> levels_;  // [0] is the document; then collections
  // The children of each open collection, gathered here and moved into
  // the collection at its end, so its content is allocated once; the
  // buffers are reused from one collection to the next.
  std::vector<std::vector<NodePtr>> children_;
  bool ascii_ = false;  // character indexes are byte offsets
  size_t depth_ = 0;    // open collections
  std::unordered_map<std::string, Node*> anchors_;

  std::vector<PendingComment> pending_;
  struct Group {
    size_t first, last;
    bool attached;     // no blank line since the content before it
    bool blankBefore;  // a blank line separates it from the comment before
  };
  std::vector<Group> groups_;
  size_t unfollowed_ = 0;
  std::string pendingLine_;
  int lastContentLine_ = -1;
  bool indicatorSeen_ = false;
  bool carryIndicator_ = false;  // the event just read ended with a "-"
  int indicatorCount_ = 0;
  bool noContentYet_ = true;
  Node* lastEnded_ = nullptr;
  int lastEndedLine_ = -1;
  int docStartLine_ = -1;
};

size_t Builder::ByteOf(size_t charIndex) {
  size_t n = text_.size();
  if (ascii_) return charIndex < n ? charIndex : n;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text_.data());
  while (curChar_ < charIndex && curByte_ < n) {
    // Runs of ASCII are stepped over eight bytes at a time.
    if (charIndex - curChar_ >= 8 && curByte_ + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + curByte_, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        curByte_ += 8;
        curChar_ += 8;
        continue;
      }
    }
    curByte_ += Utf8Width(p[curByte_]);
    ++curChar_;
  }
  if (curByte_ > n) curByte_ = n;
  return curByte_;
}

void Builder::SeeContent(int line) {
  lastContentLine_ = line;
  for (size_t i = unfollowed_; i < pending_.size(); ++i) pending_[i].follow = line;
  unfollowed_ = pending_.size();
}

size_t Builder::Scan(size_t from, size_t to, int& line, bool properties) {
  size_t i = from;
  while (i < to) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line, ++i;
    } else if (c == '\r') {
      ++line, ++i;
      if (i < to && text_[i] == '\n') ++i;
    } else if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == 0xEF && i + 2 < to && static_cast<unsigned char>(text_[i + 1]) == 0xBB &&
               static_cast<unsigned char>(text_[i + 2]) == 0xBF) {
      i += 3;  // byte order mark
    } else if ((c == 0xC2 && i + 1 < to && static_cast<unsigned char>(text_[i + 1]) == 0x85) ||
               (c == 0xE2 && i + 2 < to && static_cast<unsigned char>(text_[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text_[i + 2]) == 0xA8 ||
                 static_cast<unsigned char>(text_[i + 2]) == 0xA9))) {
      ++line;  // YAML 1.1 line breaks
      i += Utf8Width(c);
    } else if (c == '#') {
      size_t end = i;
      while (end < to && text_[end] != '\n' && text_[end] != '\r') ++end;
      Comment(i, end, line);
      i = end;
    } else if (properties) {
      if (c != '&' && c != '!') return i;
      SeeContent(line);
      if (c == '!' && i + 1 < to && text_[i + 1] == '<') {
        while (i < to && text_[i] != '>') ++i;
        if (i < to) ++i;
      } else {
        while (i < to && text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\n' && text_[i] != '\r') ++i;
      }
    } else {
      if (c == '-' || c == '?' || c == ':') {
        indicatorSeen_ = true;
        ++indicatorCount_;
      }
      SeeContent(line);
      i += Utf8Width(c);
    }
  }
  return properties ? to : i;
}

void Builder::ScanGap(const yaml_mark_t& until) {
  size_t from = ByteOf(prevEnd_.index);
  size_t to = ByteOf(until.index);
  int line = static_cast<int>(prevEnd_.line);
  if (from < to) Scan(from, to, line, false);
}

void Builder::Comment(size_t hash, size_t end, int line) {
  std::string_view body = text_.substr(hash, end - hash);
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.remove_suffix(1);
  // Own line when only blanks stand before it.
  size_t k = hash;
  while (k > 0 && (text_[k - 1] == ' ' || text_[k - 1] == '\t')) --k;
  bool ownLine = k == 0 || text_[k - 1] == '\n' || text_[k - 1] == '\r';
  if (!ownLine) {
    if (lastEnded_ && lastEndedLine_ == line) {
      AppendLineComment(lastEnded_->MutableNotes().lineComment, body);
    } else if (docStartLine_ == line && noContentYet_) {
      if (!doc_->MutableNotes().headComment.empty()) doc_->MutableNotes().headComment.push_back('\n');
      doc_->MutableNotes().headComment.append(body);
    } else {
      AppendLineComment(pendingLine_, body);
    }
    return;
  }
  size_t lineStart = k;
  PendingComment pc;
  pc.text = body;
  pc.line = line;
  pc.col = static_cast<int>(hash - lineStart);
  pc.prevContent = lastContentLine_;
  pc.afterIndicator = indicatorSeen_;
  pc.indicator = indicatorCount_;
  pending_.push_back(pc);
}

Node* Builder::FootOwner(int col, int* ownerCol) const {
  Node* best = nullptr;
  int bestCol = -1;
  // A collection that holds an open one is not done with its entry: its
  // last completed entry lies before that open entry, and a foot comment
  // written after it would move ahead of the open entry's lines.
  for (size_t i = depth_; i < levels_.size(); ++i) {
    const Level& l = levels_[i];
    if (l.flow || !l.lastEntry) continue;
    if (l.col <= col && l.col >= bestCol) {
      best = l.lastEntry;
      bestCol = l.col;
    }
  }
  *ownerCol = bestCol;
  return best;
}

std::string Builder::DrainPending() {
  std::string out;
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (i > 0) out += pending_[i].line > pending_[i - 1].line + 1 ? "\n\n" : "\n";
    out.append(pending_[i].text);
  }
  pending_.clear();
  unfollowed_ = 0;
  return out;
}

void Builder::Settle(Node* target, int entryCol, int targetLine, bool docEnd, bool flow) {
  if (!pendingLine_.empty()) {
    if (target) {
      AppendLineComment(target->MutableNotes().lineComment, pendingLine_);
    } else {
      std::string& f = doc_->MutableNotes().footComment;
      if (!f.empty()) f.push_back('\n');
      f += pendingLine_;
    }
    pendingLine_.clear();
  }
  if (pending_.empty()) return;
  if (flow) {
    // Inside a flow collection every comment line goes with the next node.
    std::string text = DrainPending();
    std::string& dst = target ? target->MutableNotes().headComment : doc_->MutableNotes().footComment;
    if (!dst.empty()) dst.push_back('\n');
    dst += text;
    return;
  }

  // Groups: runs of comment lines without a blank line, a step to the left
  // or an indicator between them.
  std::vector<Group>& groups = groups_;
  groups.clear();
  bool prevAttached = false;
  for (size_t i = 0; i < pending_.size(); ++i) {
    const PendingComment& c = pending_[i];
    bool directAfterContent = c.prevContent >= 0 && c.line == c.prevContent + 1;
    if (i > 0) {
      const PendingComment& p = pending_[i - 1];
      bool contiguous = c.line == p.line + 1 && c.prevContent == p.prevContent;
      if (contiguous && c.col >= p.col && c.afterIndicator == p.afterIndicator) {
        groups.back().last = i;
        continue;
      }
      bool attached = directAfterContent || (prevAttached && contiguous);
      groups.push_back({i, i, attached, c.line > p.line + 1});
    } else {
      groups.push_back({i, i, directAfterContent, false});
    }
    prevAttached = groups.back().attached;
  }

  size_t lastPlain = groups.size();
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!pending_[groups[g].first].afterIndicator) lastPlain = g;
  }

  auto append = [&](std::string& dst, const Group& g) {
    if (!dst.empty()) dst += g.blankBefore ? "\n\n" : "\n";
    for (size_t i = g.first; i <= g.last; ++i) {
      if (i > g.first) dst.push_back('\n');
      dst.append(pending_[i].text);
    }
  };

  // Foot comments come out after their entry's block, so a deeper entry's
  // before a shallower one's, and every foot before the head of the node
  // that starts now: a group may not go to an entry deeper than the one
  // that took the group before it, nor to any foot after a head, or the
  // comments would be written in another order.
  int footLimit = INT_MAX;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    const PendingComment& first = pending_[g.first];
    const PendingComment& last = pending_[g.last];
    std::string* head = target ? &target->MutableNotes().headComment : nullptr;
    // Where a comment goes when no entry claims it.
    std::string* fallback = noContentYet_ ? &doc_->MutableNotes().headComment : (docEnd ? &doc_->MutableNotes().footComment : head);
    if (first.afterIndicator) {
      append(head ? *head : doc_->MutableNotes().footComment, g);
      footLimit = -1;
      continue;
    }
    int follow = last.follow >= 0 ? last.follow : targetLine;
    bool directlyFollowed = follow == last.line + 1;
    if (!docEnd && target && gi == lastPlain && directlyFollowed && first.col <= entryCol) {
      append(*head, g);
      footLimit = -1;
      continue;
    }
    if (!noContentYet_ && (first.col > entryCol || g.attached) && footLimit >= 0) {
      // After a blank line only an entry deeper than the next one can take
      // it: written back under an entry at that column it would read as the
      // next entry's head.
      int ownerCol = -1;
      Node* owner = FootOwner(std::min(first.col, footLimit), &ownerCol);
      if (owner && (g.attached || ownerCol > entryCol)) {
        append(owner->MutableNotes().footComment, g);
        footLimit = ownerCol;
        continue;
      }
    }
    append(fallback ? *fallback : doc_->MutableNotes().footComment, g);
    footLimit = -1;
  }
  pending_.clear();
  unfollowed_ = 0;
}

void Builder::Complete(Node* n) {
  Level& parent = depth_ > 0 ? levels_[depth_] : levels_[0];
  if (depth_ == 0) {
    parent.lastEntry = n;
    return;
  }
  if (parent.mapping) {
    if (!parent.expectValue) {
      parent.key = n;
      parent.expectValue = true;
    } else {
      parent.lastEntry = parent.key;
      parent.expectValue = false;
    }
  } else {
    parent.lastEntry = n;
  }
}

Status Builder::StartNode(const yaml_event_t& ev, NodePtr node, bool collection, bool flow, int levelCol) {
  Node* n = node.get();
  n->line = static_cast<int>(ev.start_mark.line) + 1;
  n->column = static_cast<int>(ev.start_mark.column) + 1;

  Level& parent = depth_ > 0 ? levels_[depth_] : levels_[0];
  bool isKey = depth_ > 0 && parent.mapping && !parent.expectValue;
  if (depth_ > 0) {
    children_[depth_].push_back(std::move(node));
  } else {
    doc_->content.push_back(std::move(node));
  }

  bool parentFlow = depth_ > 0 && parent.flow;
  bool isValue = depth_ > 0 && parent.mapping && parent.expectValue;
  // A block collection that is the root or a mapping value hands its
  // comments on to its first entry.
  bool deferred = collection && !flow && (depth_ == 0 || (isValue && !parentFlow));
  if (!deferred) {
    int col = static_cast<int>(ev.start_mark.column);
    int entryCol = col;
    if (depth_ > 0 && !parentFlow && (isKey || !parent.mapping)) entryCol = parent.col;
    // A block collection as an item or key takes the comments before its
    // "-" or "?"; those after it go on to its first entry.
    std::vector<PendingComment> later;
    if (collection && !flow && !parentFlow && indicatorCount_ > 0) {
      int own = indicatorCount_;
      auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                         [own](const PendingComment& c) { return c.indicator != own; });
      later.assign(split, pending_.end());
      pending_.erase(split, pending_.end());
      unfollowed_ = std::min(unfollowed_, pending_.size());
    }
    if (!pending_.empty() || !pendingLine_.empty()) {
      Settle(n, entryCol, static_cast<int>(ev.start_mark.line), false, parentFlow);
    }
    if (!later.empty()) {
      pending_ = std::move(later);
      unfollowed_ = 0;
      while (unfollowed_ < pending_.size() && pending_[unfollowed_].follow >= 0) ++unfollowed_;
    }
    if (levels_.size() > depth_ + 1) levels_.resize(depth_ + 1);
    noContentYet_ = false;
  }
  if (depth_ == 0) levels_[0].col = static_cast<int>(ev.start_mark.column);

  if (collection) {
    if (depth_ + 1 > static_cast<size_t>(kMaxDepth)) {
      std::string msg = "yaml: ";
      if (ev.start_mark.line != 0) msg += "line " + std::to_string(ev.start_mark.line + 1) + ": ";
      return Fail(msg + "exceeded max depth of " + std::to_string(kMaxDepth));
    }
    levels_.resize(depth_ + 1);
    Level l;
    l.coll = n;
    l.flow = flow;
    l.mapping = n->kind == Kind::Mapping;
    l.col = levelCol;
    levels_.push_back(l);
    ++depth_;
    if (children_.size() <= depth_) children_.resize(depth_ + 1);
    children_[depth_].clear();
  }
  return {};
}

void Builder::EndScalar(const yaml_event_t& ev, Node* node, size_t tokenStart, bool block) {
  if (block) {
    // The header line of a block scalar may end in a comment.
    size_t i = tokenStart, end = ByteOf(ev.end_mark.index);
    if (i < end && (text_[i] == '|' || text_[i] == '>')) ++i;
    while (i < end && ((text_[i] >= '0' && text_[i] <= '9') || text_[i] == '+' || text_[i] == '-')) ++i;
    while (i < end && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    if (i < end && text_[i] == '#') {
      size_t e = i;
      while (e < end && text_[e] != '\n' && text_[e] != '\r') ++e;
      std::string_view body = text_.substr(i, e - i);
      while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.remove_suffix(1);
      AppendLineComment(node->MutableNotes().lineComment, body);
    }
    // Its token ends after the line breaks that follow the content.
    int line = static_cast<int>(ev.end_mark.line);
    size_t k = end;
    while (k > tokenStart && (text_[k - 1] == ' ' || text_[k - 1] == '\t' || text_[k - 1] == '\n' ||
                              text_[k - 1] == '\r')) {
      if (text_[k - 1] == '\n' || (text_[k - 1] == '\r' && (k == end || text_[k] != '\n'))) --line;
      --k;
    }
    lastContentLine_ = line;
  } else {
    lastContentLine_ = static_cast<int>(ev.end_mark.line);
  }
  SeeContent(lastContentLine_);
  lastEnded_ = node;
  lastEndedLine_ = lastContentLine_;
}

Result<NodePtr> Builder::Run() {
  if (!detail::InitParser(parser_, text_)) return Fail("yaml: memory error");

  doc_ = NewNode(Kind::Document);
  {
    // Eight bytes at a time: any high bit means a multi-byte character.
    const char* p = text_.data();
    size_t n = text_.size(), i = 0;
    uint64_t bits = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      bits |= word;
    }
    for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    ascii_ = (bits & 0x8080808080808080ULL) == 0;
  }
  children_.resize(1);
  doc_->line = 1;
  doc_->column = 1;
  levels_.emplace_back();

  bool done = false;
  while (!done) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser_, &ev)) return Fail(detail::ParserError(parser_));
    struct EventGuard {
      yaml_event_t* e;
      ~EventGuard() { yaml_event_delete(e); }
    } guard{&ev};

    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
        prevEnd_ = ev.end_mark;
        break;
      case YAML_STREAM_END_EVENT:
        ScanGap(ev.start_mark);
        Settle(nullptr, levels_[0].col, static_cast<int>(ev.start_mark.line), true, false);
        done = true;
        break;
      case YAML_DOCUMENT_START_EVENT: {
        ScanGap(ev.start_mark);
        doc_->line = static_cast<int>(ev.start_mark.line) + 1;
        doc_->column = static_cast<int>(ev.start_mark.column) + 1;
        if (!ev.data.document_start.implicit) {
          int line = static_cast<int>(ev.start_mark.line);
          size_t from = ByteOf(ev.start_mark.index), to = ByteOf(ev.end_mark.index);
          Scan(from, to, line, false);
          docStartLine_ = static_cast<int>(ev.end_mark.line);
          lastContentLine_ = docStartLine_;
        }
        prevEnd_ = ev.end_mark;
        break;
      }
      case YAML_DOCUMENT_END_EVENT:
        ScanGap(ev.start_mark);
        Settle(nullptr, levels_[0].col, static_cast<int>(ev.start_mark.line), true, false);
        if (auto st = detail::CheckAfterDocument(parser_); !st) return Fail(st.error());
        done = true;
        break;
      case YAML_ALIAS_EVENT: {
        ScanGap(ev.start_mark);
        auto node = NewNode(Kind::Alias);
        node->start = base_ + ByteOf(ev.start_mark.index);
        node->end = base_ + ByteOf(ev.end_mark.index);
        node->value = reinterpret_cast<const char*>(ev.data.alias.anchor);
        auto it = anchors_.find(node->value);
        if (it == anchors_.end()) return Fail("yaml: unknown anchor '" + node->value + "' referenced");
        node->alias = it->second;
        Node* n = node.get();
        if (auto st = StartNode(ev, std::move(node), false, false); !st) return Fail(st.error());
        EndScalar(ev, n, 0, false);
        Complete(n);
        prevEnd_ = ev.end_mark;
        break;
      }
      case YAML_SCALAR_EVENT: {
        const size_t gapStart = ByteOf(prevEnd_.index);
        ScanGap(ev.start_mark);
        size_t tokenStart = ByteOf(ev.start_mark.index);
        const size_t eventStart = tokenStart;
        const auto& s = ev.data.scalar;
        if (s.anchor || s.tag) {
          int line = static_cast<int>(ev.start_mark.line);
          size_t to = ByteOf(ev.end_mark.index);
          tokenStart = Scan(tokenStart, to, line, true);
        }
        auto node = NewNode(Kind::Scalar);
        node->start = base_ + eventStart;
        node->end = base_ + ByteOf(ev.end_mark.index);
        if (s.length == 0 && node->start == node->end && !s.anchor && !s.tag) {
          // An empty value stands where the content before it ended (libyaml
          // marks it at the next token, which may be lines further on).
          node->start = node->end = base_ + gapStart;
        }
        node->value.assign(reinterpret_cast<const char*>(s.value), s.length);
        const unsigned quoted = detail::QuotedStyle(s.style);
        std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
        node->tag = detail::ScalarTag(tag, quoted != 0, node->value);
        if (!tag.empty() && tag != "!") node->style = StyleTagged;
        node->style |= quoted;
        if (s.anchor) {
          node->MutableNotes().anchor = reinterpret_cast<const char*>(s.anchor);
          anchors_[node->MutableNotes().anchor] = node.get();
        }
        Node* n = node.get();
        if (auto st = StartNode(ev, std::move(node), false, false); !st) return Fail(st.error());
        EndScalar(ev, n, tokenStart, quoted == StyleLiteral || quoted == StyleFolded);
        Complete(n);
        prevEnd_ = ev.end_mark;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        ScanGap(ev.start_mark);
        const size_t eventStart = ByteOf(ev.start_mark.index);
        bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
        const yaml_char_t* anchor = seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
        const yaml_char_t* tagc = seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag;
        bool flow = seq ? ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                        : ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        int levelCol = static_cast<int>(ev.start_mark.column);
        if (anchor || tagc) {
          // The cursor only moves forward: take the start before the end.
          int line = static_cast<int>(ev.start_mark.line);
          size_t from = ByteOf(ev.start_mark.index);
          size_t to = ByteOf(ev.end_mark.index);
          Scan(from, to, line, true);
          // The event starts at the properties; its end is at the first
          // key or dash (after the dash of a sequence without indentation).
          levelCol = static_cast<int>(ev.end_mark.column);
          if (seq && to > from && text_[to - 1] == '-') --levelCol;
        }
        if (seq && !flow) {
          // A sequence without indentation starts with its first "-".
          size_t from = ByteOf(ev.start_mark.index), to = ByteOf(ev.end_mark.index);
          if (to > from && text_[to - 1] == '-') {
            ++indicatorCount_;
            carryIndicator_ = true;
            SeeContent(static_cast<int>(ev.end_mark.line));
          }
        }
        auto node = NewNode(seq ? Kind::Sequence : Kind::Mapping);
        node->start = base_ + eventStart;
        std::string tag = tagc ? reinterpret_cast<const char*>(tagc) : "";
        if (!tag.empty() && tag != "!") {
          node->tag = detail::ShortTag(tag);
          node->style = StyleTagged;
        } else {
          node->tag = seq ? "!!seq" : "!!map";
        }
        if (flow) node->style |= StyleFlow;
        if (anchor) {
          node->MutableNotes().anchor = reinterpret_cast<const char*>(anchor);
          anchors_[node->MutableNotes().anchor] = node.get();
        }
        if (auto st = StartNode(ev, std::move(node), true, flow, levelCol); !st) return Fail(st.error());
        if (flow) SeeContent(static_cast<int>(ev.end_mark.line));
        prevEnd_ = ev.end_mark;
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        ScanGap(ev.start_mark);
        Level& l = levels_[depth_];
        Node* coll = l.coll;
        std::vector<NodePtr>& kids = children_[depth_];
        coll->content.reserve(kids.size());
        for (auto& k : kids) coll->content.push_back(std::move(k));
        kids.clear();
        // A flow collection ends at its bracket; a block one where its last
        // entry does (its end event stands at the next token).
        if (l.flow) {
          coll->end = base_ + ByteOf(ev.end_mark.index);
        } else if (!coll->content.empty() && coll->content.back()) {
          coll->end = coll->content.back()->end;
        } else {
          coll->end = coll->start;
        }
        if (l.flow) {
          if (!pending_.empty()) {
            // Comment lines before the closing bracket follow the last entry.
            Node* owner = coll;
            if (!coll->content.empty()) {
              owner = coll->kind == Kind::Mapping && coll->content.size() >= 2
                          ? coll->content[coll->content.size() - 2].get()
                          : coll->content.back().get();
            }
            std::string text = DrainPending();
            if (!owner->MutableNotes().footComment.empty()) owner->MutableNotes().footComment.push_back('\n');
            owner->MutableNotes().footComment += text;
          }
          lastContentLine_ = static_cast<int>(ev.end_mark.line);
          SeeContent(lastContentLine_);
          lastEnded_ = coll;
          lastEndedLine_ = lastContentLine_;
        }
        --depth_;
        Complete(coll);
        prevEnd_ = ev.end_mark;
        break;
      }
      case YAML_NO_EVENT:
        done = true;
        break;
    }
    indicatorSeen_ = carryIndicator_;
    carryIndicator_ = false;
  }
  return doc_;
}

}  // namespace

Result<NodePtr> Parse(std::string_view text) {
  bool mark = false;
  std::string_view body = detail::WithoutByteOrderMark(text, &mark);
  Builder b(body, text.size() - body.size());
  auto doc = b.Run();
  if (doc && mark) (*doc)->style |= StyleByteOrderMark;
  return doc;
}

}  // namespace modpact::support::yaml
