// Signature grammar of the metadata (see cli_signatures.h). One recursive
// descent parser; its depth is bounded by kMaxTypeDepth, so a damaged blob
// cannot exhaust this stack either.
#include "bridge/native/cli_signatures.h"

#include <string>

namespace netgate::cli {

namespace {

// Element types.
enum : uint8_t {
  // Checks one metadata signature byte by byte and gathers facts about the types it names.
  // check_signature builds a Parser, whose run() picks the grammar for the kind of signature; the
  // grammar methods then call one another and share a cursor and one SigFacts. Any breach throws
  // CliDamage through bad() or damaged(), so facts come back only for a signature that parsed to
  // its last byte. blob_at cuts a signature out of the #Blob heap, and compressed() decodes the
  // variable-length numbers for both.
  kEnd = 0x00, kVoid = 0x01, kBoolean = 0x02, kR8 = 0x0D, kString = 0x0E, kPtr = 0x0F, kByRef = 0x10,
  kValueType = 0x11, kClass = 0x12, kVar = 0x13, kArray = 0x14, kGenericInst = 0x15, kTypedByRef = 0x16,
  kI = 0x18, kU = 0x19, kFnPtr = 0x1B, kObject = 0x1C, kSzArray = 0x1D, kMVar = 0x1E, kCModReqd = 0x1F,
  kCModOpt = 0x20, kSentinel = 0x41, kPinned = 0x45,
};

// Counts the runtime keeps in 16 bits (parameters, generic arguments), and
// array ranks it keeps in 8 (the engine allows 32).
constexpr uint32_t kMaxCount = 0xFFFF;
constexpr uint32_t kMaxRank = 32;
constexpr uint32_t kMaxGenericIndex = 0xFFFF;

// Good for one run: the cursor and the facts are not reset between calls. The image and the `what`
// text are kept by reference and pointer, so both must outlive the parser.
class Parser {
 public:
  Parser(const CliImage& image, Bytes sig, const SigContext& context, const char* what)
      : image_(image), sig_(sig), context_(context), what_(what) {}

  SigFacts run(SigKind kind) {
    switch (kind) {
      case SigKind::kField: field(); break;
      case SigKind::kMethodDef: method(false, false); break;
      case SigKind::kMethodRef: method(true, false); break;
      case SigKind::kMemberRef:
        // A member reference does not say what it refers to; its first byte does. 0x06 opens a
        // field, and anything else has to pass as a method.
        if (peek() == 0x06) field();
        else method(true, false);
        break;
      case SigKind::kStandAlone:
        if (peek() == 0x07) locals();
        else if (peek() == 0x06) field();
        else method(true, true);
        break;
      case SigKind::kProperty: property(); break;
      case SigKind::kTypeSpec:
        // A BYREF is let through once at the top here; type() itself refuses it, so it cannot turn
        // up deeper, such as inside an array.
        mods(0);
        if (peek() == kByRef) ++at_;
        type(0, false);
        break;
      case SigKind::kMethodSpec: method_spec(); break;
    }
    // A blob holds its signature and nothing else: bytes left over mean the
    // blob was meant as another one.
    if (at_ != sig_.size()) bad("the signature has bytes after its end");
    return facts_;
  }

 private:
  [[noreturn]] void bad(const std::string& why) { damaged(std::string(what_) + ": " + why); }

  // Throws at the end of the bytes, so loops that test peek() cannot run past it, and an empty
  // signature is refused at its first byte.
  uint8_t peek() {
    if (at_ >= sig_.size()) bad("the signature ends too soon");
    return sig_[at_];
  }
  uint8_t next() {
    uint8_t b = peek();
    ++at_;
    return b;
  }
  uint32_t number() { return compressed(sig_, &at_, what_); }
  // Checking against the bytes left keeps a false count from driving a long loop: a count of 4
  // with 3 bytes left stops here.
  uint32_t count(const char* of) {
    uint32_t n = number();
    if (n > kMaxCount) bad(std::string("too many ") + of);
    // Every counted item takes at least one byte.
    if (n > sig_.size() - at_) bad(std::string("more ") + of + " than the signature holds");
    return n;
  }

  // d is the level about to be parsed. It is checked before the parser goes deeper, which bounds
  // the recursion.
  void depth(uint32_t d) {
    if (d > facts_.depth) facts_.depth = d;
    if (d > kMaxTypeDepth) bad("types nested too deeply");
  }

  // A TypeDefOrRefOrSpecEncoded token; its coded value.
  uint32_t type_token(bool spec_allowed) {
    uint32_t coded = number();
    // The low two bits choose the table and the rest is the row: 0x0D is tag 1 and row 3, the
    // third TypeRef.
    uint32_t tag = coded & 3, row = coded >> 2;
    static const int tables[3] = {kTypeDef, kTypeRef, kTypeSpec};
    // Tag 3 must be refused before the next line, which indexes a list of three tables by tag.
    if (tag == 3 || (tag == 2 && !spec_allowed)) bad("a type token names no type table");
    if (row == 0 || row > image_.rows(tables[tag])) bad(std::string("a type token names no row of ") + table_name(tables[tag]));
    // Rows of TypeSpec are only noted; their own signatures are not opened here.
    if (tag == 2) facts_.typespecs.push_back(row);
    return coded;
  }

  // Modifiers in a row do not nest, so each counts as d + 1, however many there are.
  void mods(uint32_t d) {
    while (peek() == kCModReqd || peek() == kCModOpt) {
      ++at_;
      depth(d + 1);
      type_token(true);
    }
  }

  // Parameter numbers start at 0: with two type parameters, 0 and 1 pass and 2 is refused. When
  // the context does not know the count, only the general limit applies, and the recorded maximum
  // shows what the signature needs.
  void generic_index(uint8_t element) {
    uint32_t n = number();
    int64_t& most = element == kVar ? facts_.max_var : facts_.max_mvar;
    if (int64_t(n) > most) most = n;
    uint32_t limit = element == kVar ? context_.type_params : context_.method_params;
    if (limit == SigContext::kUnknown) limit = kMaxGenericIndex;
    if (n >= limit) bad(std::string("a generic ") + (element == kVar ? "type" : "method") + " parameter number is out of range");
  }

  // Type, with `void_ok` where VOID may stand (a return, a pointer's target).
  void type(uint32_t d, bool void_ok) {
    depth(d);
    mods(d);
    uint8_t e = next();
    // The range runs from 0x02 to 0x0E; like the others in this test, these elements stand alone,
    // with no bytes after them.
    if ((e >= kBoolean && e <= kString) || e == kTypedByRef || e == kI || e == kU || e == kObject) return;
    switch (e) {
      case kVoid:
        if (!void_ok) bad("VOID where a type must stand");
        return;
      case kPtr:
        type(d + 1, true);
        return;
      case kValueType:
      case kClass:
        // Recorded as a type named without generic arguments; types under GENERICINST go to
        // `instances` with their argument count instead.
        facts_.bare.push_back(type_token(true));
        return;
      case kVar:
      case kMVar:
        generic_index(e);
        return;
      case kArray: {
        type(d + 1, false);
        uint32_t rank = number();
        if (rank == 0 || rank > kMaxRank) bad("an array rank is out of range");
        uint32_t sizes = number();
        if (sizes > rank) bad("an array has more sizes than dimensions");
        // The sizes, and the lower bounds below, are decoded only to move the cursor past them.
        // The bytes 14 08 02 00 00 are a two-dimensional array with neither.
        for (uint32_t i = 0; i < sizes; ++i) number();
        uint32_t bounds = number();
        if (bounds > rank) bad("an array has more lower bounds than dimensions");
        for (uint32_t i = 0; i < bounds; ++i) number();
        return;
      }
      case kGenericInst: {
        uint8_t k = next();
        if (k != kClass && k != kValueType) bad("a generic instance is neither a class nor a value type");
        // The generic type must be a TypeDef or TypeRef row; a TypeSpec is refused here.
        uint32_t generic = type_token(false);
        uint32_t n = count("generic arguments");
        if (n == 0) bad("a generic instance has no arguments");
        facts_.instances.push_back({generic, n});
        for (uint32_t i = 0; i < n; ++i) type(d + 1, false);
        return;
      }
      case kFnPtr:
        depth(d + 1);
        // d + 1 is never 0, which keeps the nested signature from overwriting the parameter counts
        // of the outer one.
        method_at(d + 1, true, true);
        return;
      case kSzArray:
        type(d + 1, false);
        return;
      default:
        bad("element type 0x" + hex2(e) + " cannot stand here");
    }
  }

  static std::string hex2(uint8_t b) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
  }

  // A return type or parameter: custom modifiers, then BYREF or TYPEDBYREF
  // allowed on top.
  void param(uint32_t d, bool is_return) {
    // type() reads modifiers again, so they may stand on both sides of BYREF.
    mods(d);
    if (peek() == kByRef) ++at_;
    type(d, is_return);
  }

  void field() {
    if (next() != 0x06) bad("a field signature does not start with FIELD");
    mods(0);
    type(0, false);
  }

  void method(bool ref, bool native_ok) { method_at(0, ref, native_ok); }

  void method_at(uint32_t d, bool ref, bool native_ok) {
    // The low four bits are the calling convention and 0x10 marks a generic method. 0x20 and 0x40
    // pass without further checks; only 0x80 is refused.
    uint8_t head = next();
    uint8_t convention = head & 0x0F;
    if (head & 0x80) bad("a method signature has an unknown flag");
    // Conventions 1 to 4 are accepted only for stand-alone signatures and function pointers; 0 and
    // 5 (vararg) pass everywhere.
    if (convention > 5 || (!native_ok && convention != 0 && convention != 5))
      bad("a method signature's calling convention is unknown here");
    bool vararg = convention == 5;
    bool generic = (head & 0x10) != 0;
    uint32_t generics = 0;
    if (generic) {
      generics = number();
      if (generics == 0 || generics > kMaxCount) bad("a generic method signature's parameter count is out of range");
    }
    uint32_t params = count("parameters");
    if (d == 0) {
      facts_.param_count = params;
      facts_.generic_count = generics;
    }
    param(d, true);
    bool sentinel = false;
    for (uint32_t i = 0; i < params; ++i) {
      // The sentinel is a marker between parameters and is not part of their count, so it is
      // skipped and the parameter after it is read in the same round.
      if (peek() == kSentinel) {
        if (!ref || !vararg || sentinel) bad("a sentinel where none may stand");
        sentinel = true;
        ++at_;
      }
      param(d, false);
    }
  }

  void property() {
    uint8_t head = next();
    // The mask leaves 0x20 free, so both 0x08 and 0x28 open a property.
    if ((head & 0x0F) != 0x08 || (head & 0x90)) bad("a property signature does not start with PROPERTY");
    uint32_t params = count("parameters");
    param(0, false);
    for (uint32_t i = 0; i < params; ++i) param(0, false);
  }

  void locals() {
    // run() has already seen the 0x07, so it is skipped without another test.
    ++at_;  // LOCAL_SIG
    uint32_t n = count("locals");
    for (uint32_t i = 0; i < n; ++i) {
      // PINNED and modifiers may come in any order; only modifiers are followed by a token.
      while (peek() == kCModReqd || peek() == kCModOpt || peek() == kPinned) {
        if (next() != kPinned) type_token(true);
      }
      if (peek() == kByRef) ++at_;
      type(0, false);
    }
  }

  void method_spec() {
    if (next() != 0x0A) bad("a method instantiation does not start with GENERICINST");
    uint32_t n = count("generic arguments");
    if (n == 0) bad("a method instantiation has no arguments");
    for (uint32_t i = 0; i < n; ++i) type(0, false);
  }

  const CliImage& image_;
  Bytes sig_;
  SigContext context_;
  const char* what_;
  size_t at_ = 0;
  SigFacts facts_;
};

}  // namespace

// Decodes the number at *at and moves *at past it. On damage it throws before *at has changed.
uint32_t compressed(Bytes b, size_t* at, const char* what) {
  if (*at >= b.size()) damaged(std::string(what) + ": a number runs past its end");
  uint8_t first = b[*at];
  // The top bits of the first byte give the length: 0xxxxxxx one byte, 10xxxxxx two, 110xxxxx
  // four. 0x81 0x02 is two bytes long and yields 1 * 256 + 2 = 258. A first byte of 0xE0 or more
  // has no length.
  size_t n = (first & 0x80) == 0 ? 1 : (first & 0xC0) == 0x80 ? 2 : (first & 0xE0) == 0xC0 ? 4 : 0;
  if (n == 0) damaged(std::string(what) + ": a compressed number has an invalid first byte");
  if (n > b.size() - *at) damaged(std::string(what) + ": a number runs past its end");
  uint32_t v = n == 1 ? first : n == 2 ? uint32_t(first & 0x3F) << 8 | b[*at + 1]
                                       : uint32_t(first & 0x1F) << 24 | uint32_t(b[*at + 1]) << 16 |
                                             uint32_t(b[*at + 2]) << 8 | b[*at + 3];
  *at += n;
  return v;
}

// Returns a view into the heap, without the length prefix. Index 0 gives an empty blob, as the
// heap starts with a zero byte.
Bytes blob_at(const CliImage& image, uint32_t index, const char* what) {
  if (image.blob.empty()) damaged(std::string(what) + ": it names a blob, and the file has no #Blob heap");
  if (index >= image.blob.size()) damaged(std::string(what) + ": its blob index lies outside the #Blob heap");
  size_t at = index;
  // compressed() moves `at` to the first byte of the content, and the length is measured from
  // there.
  uint32_t length = compressed(image.blob, &at, what);
  if (length > image.blob.size() - at) damaged(std::string(what) + ": its blob runs past the end of the #Blob heap");
  return image.blob.subspan(at, length);
}

SigFacts check_signature(const CliImage& image, Bytes sig, SigKind kind, const SigContext& context, const char* what) {
  return Parser(image, sig, context, what).run(kind);
}

}  // namespace netgate::cli
