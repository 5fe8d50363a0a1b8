/*
 * Builds the script that replaces History.prototype.pushState and replaceState with versions that
 * bound the size of the state a page stores. The script first captures every engine function it
 * needs, so a page that later swaps them out cannot change how the guard measures. Each call is
 * measured twice. A loose first walk of the page's own value refuses a plainly large state early.
 * A strict second walk of a structuredClone copy decides, refusing kinds it cannot size. Only that
 * copy reaches the native method. The wrappers are defined non-writable and non-configurable, so
 * they cannot be removed later. The C++ side only fills in the byte limit.
 */
#include "shell/history_state.hpp"

#include <string_view>

namespace qvl::shell {
namespace {

// Runs before any page script of the window, so every function it keeps is the engine's own.
constexpr std::string_view guard = R"JS((function () {
  "use strict";
  const limit = @LIMIT@;
  const g = globalThis;
  const History = g.History;
  if (typeof History !== "function") return;  // workers have no history
  const proto = History.prototype;
  const nativePush = proto.pushState;
  const nativeReplace = proto.replaceState;
  // Everything the guard calls is taken now, before any page script can replace it.
  const apply = Reflect.apply;
  const ownKeys = Reflect.ownKeys;
  const protoOf = Reflect.getPrototypeOf;
  const describe = Reflect.getOwnPropertyDescriptor;
  const define = Reflect.defineProperty;
  const hasOwn = Object.hasOwn;
  const clone = g.structuredClone;
  const toString = String;
  const DOMExceptionType = g.DOMException;
  const SeenMap = Map;
  const mapHas = Map.prototype.has;
  const mapSet = Map.prototype.set;
  const mapForEach = Map.prototype.forEach;
  const setForEach = Set.prototype.forEach;
  const getter = (object, name) => {
    const found = object ? describe(object, name) : undefined;
    return found ? found.get : undefined;
  };
  const typedArray = protoOf(Uint8Array.prototype);
  const typedArrayBuffer = getter(typedArray, "buffer");
  const bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  const viewBuffer = getter(DataView.prototype, "buffer");
  const regExpSource = getter(RegExp.prototype, "source");
  const stringValue = String.prototype.valueOf;
  const bigIntValue = BigInt.prototype.valueOf;
  const bigIntText = BigInt.prototype.toString;
  const imageData = g.ImageData ? getter(g.ImageData.prototype, "data") : undefined;
  const blobSize = g.Blob ? getter(g.Blob.prototype, "size") : undefined;
  const blobType = g.Blob ? getter(g.Blob.prototype, "type") : undefined;
  const fileName = g.File ? getter(g.File.prototype, "name") : undefined;
  const protos = {
    object: Object.prototype, array: Array.prototype, map: Map.prototype, set: Set.prototype,
    date: Date.prototype, regexp: RegExp.prototype, boolean: Boolean.prototype,
    number: Number.prototype, string: String.prototype, bigint: BigInt.prototype,
    buffer: ArrayBuffer.prototype, view: DataView.prototype,
    blob: g.Blob && g.Blob.prototype, file: g.File && g.File.prototype,
    image: g.ImageData && g.ImageData.prototype,
  };
  const errors = new SeenMap();
  for (const name of ["Error", "EvalError", "RangeError", "ReferenceError", "SyntaxError",
                      "TypeError", "URIError"])
    apply(mapSet, errors, [g[name].prototype, true]);

  // Thrown by the walk, and caught by the guard alone.
  const tooLarge = {};
  const unknownKind = {};
  const refused = (reason) => new DOMExceptionType(
      reason === tooLarge ? "The history state is over the " + limit + " bytes this window keeps"
                          : "The history state holds a kind of object this window does not keep",
      "DataCloneError");

  // Counts what a value holds, at two bytes a character, and stops as soon as the total passes
  // the limit: every step counts at least 8 bytes, so a huge or cyclic state costs the page no
  // more than the limit's worth of walking. `strict`: the value is the guard's own copy, made
  // only of kinds the engine copies, whose prototypes no page can swap; a kind the walk does not
  // know is refused.
  function measure(root, strict) {
    let total = 0;
    const seen = new SeenMap();
    // A chain of literals, not an array: a page's setters on Array.prototype cannot reach it.
    let stack = { value: root, next: null };
    const add = (bytes) => {
      total += bytes;
      if (total > limit) throw tooLarge;
    };
    const visit = (value) => { stack = { value, next: stack }; };
    const buffer = (b) => {
      if (apply(mapHas, seen, [b])) return;
      apply(mapSet, seen, [b, true]);
      add(apply(bufferLength, b, []));
    };
    while (stack) {
      const value = stack.value;
      stack = stack.next;
      const type = typeof value;
      add(8);
      if (type === "string") { add(value.length * 2); continue; }
      if (type === "bigint") { add(apply(bigIntText, value, [16]).length / 2); continue; }
      if ((type !== "object" && type !== "function") || value === null) continue;
      if (apply(mapHas, seen, [value])) continue;
      apply(mapSet, seen, [value, true]);
      const kind = protoOf(value);
      if (kind === protos.buffer) { buffer(value); continue; }
      if (kind === protos.view) { buffer(apply(viewBuffer, value, [])); continue; }
      if (kind && protoOf(kind) === typedArray) {
        buffer(apply(typedArrayBuffer, value, []));  // the whole buffer is stored, not the view
        continue;
      }
      if (kind === protos.string) { add(apply(stringValue, value, []).length * 2); continue; }
      if (kind === protos.bigint) { visit(apply(bigIntValue, value, [])); continue; }
      if (kind === protos.regexp) { add(apply(regExpSource, value, []).length * 2); continue; }
      if (kind === protos.date || kind === protos.boolean || kind === protos.number) continue;
      if (protos.image && kind === protos.image) {
        buffer(apply(typedArrayBuffer, apply(imageData, value, []), []));
        continue;
      }
      // A Blob's bytes end up in the launcher's process with the state, as measured.
      if (protos.file && kind === protos.file) visit(apply(fileName, value, []));
      if (protos.blob && (kind === protos.blob || kind === protos.file)) {
        add(apply(blobSize, value, []));
        visit(apply(blobType, value, []));
        continue;
      }
      if (kind === protos.map) {
        apply(mapForEach, value, [(v, k) => { add(16); visit(k); visit(v); }]);
      } else if (kind === protos.set) {
        apply(setForEach, value, [(v) => { add(8); visit(v); }]);
      } else if (strict && kind !== protos.object && kind !== protos.array &&
                 !apply(mapHas, errors, [kind])) {
        throw unknownKind;  // one whose size the guard cannot see
      }
      const keys = ownKeys(value);
      add(keys.length * 8);
      for (let i = 0; i < keys.length; i += 1) {
        const key = keys[i];
        if (typeof key === "string") add(key.length * 2);
        const property = describe(value, key);
        if (property && hasOwn(property, "value")) visit(property.value);
      }
    }
    return total;
  }

  function guarded(native) {
    return function (data, title, url) {
      if (arguments.length < 2) return apply(native, this, arguments);  // the engine's own error
      const text = typeof title === "symbol" ? title : toString(title);
      const address =
          url === undefined || url === null || typeof url === "symbol" ? url : toString(url);
      let state = data;
      try {
        const extra = (typeof text === "string" ? text.length * 2 : 0) +
                      (typeof address === "string" ? address.length * 2 : 0);
        if (extra > limit) throw tooLarge;
        if (data !== null && data !== undefined) {
          // A quick refusal of a plainly large state before it is copied. Page code (getters,
          // proxies) can fool this first look, not the second, of the copy that is stored.
          try {
            measure(data, false);
          } catch (error) {
            if (error === tooLarge) throw error;  // anything else: the copy decides
          }
          state = clone(data);  // what is stored is this copy, which no page code can change
          if (measure(state, true) + extra > limit) throw tooLarge;
        }
      } catch (error) {
        if (error === tooLarge || error === unknownKind) throw refused(error);
        throw error;
      }
      return apply(native, this, arguments.length > 2 ? [state, text, address] : [state, text]);
    };
  }

  for (const [name, native] of [["pushState", nativePush], ["replaceState", nativeReplace]]) {
    define(proto, name, { value: guarded(native), writable: false, enumerable: true,
                          configurable: false });
  }
})();
)JS";

}  // namespace

// The same limit bounds every part of a call. With the default of 1048576, a 1000-character string
// state counts 8 + 2000 = 2008 bytes, and a title "Home" adds 8 more. With a limit of 0, any
// non-null state is refused at the first 8 bytes counted. A null state with an empty title and no
// address still passes, because only the title and address are checked then.
std::string history_state_guard_script(std::size_t limit) {
  // The script text is copied into a new string, so each call starts from the placeholder form and
  // the constant stays unchanged.
  std::string script(guard);
  // The placeholder occurs once in the script, in the `const limit` line. Both the size checks and
  // the refusal message read that constant.
  const std::string_view mark = "@LIMIT@";
  // Only the first occurrence is replaced, with the limit in plain decimal digits. A limit of
  // 1048576 turns the line into `const limit = 1048576;`, a valid JavaScript number literal. If
  // the mark were absent, find would return npos and std::string::replace would throw
  // std::out_of_range.
  script.replace(script.find(mark), mark.size(), std::to_string(limit));
  // The result still needs to be run in a window before any page script for its captured functions
  // to be the engine's own.
  return script;
}

}  // namespace qvl::shell
