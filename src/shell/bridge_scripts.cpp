/*
 * Builds the two JavaScript bridge scripts that give a page `window.lumaretHost` with calls, event
 * listeners and channels. A shared core does the ordering and parsing; the transport appended to
 * it carries the messages, either through a WebKit message handler or through HTTP requests and an
 * event stream. A call waits until the transport is ready, sends, parses the answer, and holds the
 * result back until the messages numbered up to the answer's `after` have arrived or a time limit
 * runs out. The C++ functions join the pieces once per script and hand out references to the
 * finished text.
 */
#include "shell/bridge_scripts.h"

#include <string_view>

namespace lumaret::shell {
namespace {

// `makeHost(transport)` builds the bridge object. The transport has:
//   start(deliver)            begins receiving; `deliver(seq, message)` is called per host message;
//                             returns a promise that settles once messages can arrive
//   send(cmd, args, isBytes)  sends one call; resolves {ok: boolean, value, after}
constexpr std::string_view CORE = R"JS(
  const ORDER_WAIT_MS = @ORDER_WAIT_MS@;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  let seen = 0;
  let waiters = [];

  const release = () => {
    waiters = waiters.filter((w) => {
      if (seen < w.need) return true;
      w.done();
      return false;
    });
  };
  const waitFor = (need) => {
    if (!(need > seen)) return Promise.resolve();
    return new Promise((resolve) => {
      const w = { need, done: resolve };
      waiters.push(w);
      setTimeout(() => {
        waiters = waiters.filter((x) => x !== w);
        resolve();
      }, ORDER_WAIT_MS);
    });
  };
  const report = (error) => setTimeout(() => { throw error; }, 0);
  const deliver = (seq, message) => {
    if (typeof seq === "number" && seq > seen) seen = seq;
    if (message && typeof message === "object") {
      if (typeof message.event === "string") {
        const set = listeners.get(message.event);
        if (set) {
          for (const handler of Array.from(set)) {
            try { handler(message.payload); } catch (error) { report(error); }
          }
        }
      } else if (typeof message.channel === "string") {
        const handler = channels.get(message.channel);
        if (handler) {
          try { handler(message.message); } catch (error) { report(error); }
        }
      }
    }
    release();
  };
  // A new stream starts its numbering again; answers that waited for the old one go on.
  const restart = () => {
    seen = 0;
    const pending = waiters;
    waiters = [];
    pending.forEach((w) => w.done());
  };

  // Answers of several megabytes (a large vault's tree and index) are parsed in slices of about
  // 6 ms, so that the page keeps painting and taking keys meanwhile: the skeleton of containers is
  // walked here, and every small value is handed whole to the native parser. A malformed answer is
  // parsed natively once more, so it fails with the native parser's own error.
  const LARGE_ANSWER = 262144;
  const SMALL_VALUE = 16384;
  const SLICE_MS = 6;
  const clock = () => performance.now();
  let sliceChannel = null;
  const sliceWaiters = [];
  // A message to ourselves is a new task without the minimum delay that nested timers get.
  const messageTask = () => new Promise((resolve) => {
    if (typeof MessageChannel === "undefined") {
      setTimeout(resolve, 0);
      return;
    }
    if (sliceChannel === null) {
      sliceChannel = new MessageChannel();
      sliceChannel.port1.onmessage = () => {
        const next = sliceWaiters.shift();
        if (next) next();
      };
    }
    sliceWaiters.push(resolve);
    sliceChannel.port2.postMessage(null);
  });
  // Slices back to back would hold back the browser's frames (it runs the next task before
  // painting for a hundred milliseconds and more), so once no frame has come for FRAME_GAP_MS the
  // next slice waits for one; a hidden page has no frames and goes on at once, and a frame that
  // does not come within FRAME_WAIT_MS is not waited for again until one comes (a web view that
  // paints nothing then loses one wait, not most of its time).
  const FRAME_GAP_MS = 24;
  const FRAME_WAIT_MS = 100;
  let lastFrame = null;
  let frameRequested = false;
  let framesStalled = false;
  const frameWaiters = [];
  const watchFrame = () => {
    if (frameRequested) return;
    frameRequested = true;
    requestAnimationFrame(() => {
      frameRequested = false;
      framesStalled = false;
      lastFrame = clock();
      frameWaiters.splice(0).forEach((go) => messageTask().then(go));
    });
  };
  const nextTask = () => {
    if (typeof requestAnimationFrame !== "function" || document.visibilityState !== "visible") return messageTask();
    const now = clock();
    if (lastFrame === null) lastFrame = now;
    watchFrame();
    if (framesStalled || now - lastFrame < FRAME_GAP_MS) return messageTask();
    return new Promise((resolve) => {
      let done = false;
      const go = () => {
        if (done) return;
        done = true;
        resolve();
      };
      frameWaiters.push(go);
      setTimeout(() => {
        if (done) return;
        framesStalled = true;
        go();
      }, FRAME_WAIT_MS);
    });
  };
  const malformed = () => new SyntaxError("malformed answer");
  const isSpace = (c) => c === 32 || c === 10 || c === 13 || c === 9;
  const skipSpace = (text, at) => {
    while (at < text.length && isSpace(text.charCodeAt(at))) at += 1;
    return at;
  };
  // The position after the string that opens at `at`.
  const stringEnd = (text, at) => {
    let from = at + 1;
    for (;;) {
      const quote = text.indexOf('"', from);
      if (quote < 0) throw malformed();
      let slashes = 0;
      while (text.charCodeAt(quote - 1 - slashes) === 92) slashes += 1;
      if (slashes % 2 === 0) return quote + 1;
      from = quote + 1;
    }
  };
  // The position after the container that opens at `at`, or -1 once it runs past `limit`.
  const containerEnd = (text, at, limit) => {
    let depth = 0;
    const end = Math.min(limit, text.length);
    for (let i = at; i < end; i += 1) {
      const c = text.charCodeAt(i);
      if (c === 34) {
        i = stringEnd(text, i) - 1;
      } else if (c === 91 || c === 123) {
        depth += 1;
      } else if (c === 93 || c === 125) {
        depth -= 1;
        if (depth === 0) return i + 1;
      }
    }
    return -1;
  };
  // Each parser yields between members and returns [value, position after it].
  function* parseValue(text, at) {
    at = skipSpace(text, at);
    const c = text.charCodeAt(at);
    if (c === 91 || c === 123) {
      const end = containerEnd(text, at, at + SMALL_VALUE);
      if (end >= 0) return [JSON.parse(text.slice(at, end)), end];
      return c === 91 ? yield* parseArray(text, at) : yield* parseObject(text, at);
    }
    const end = smallEnd(text, at);
    return [JSON.parse(text.slice(at, end)), end];
  }
  // The end of the value at `at` if it is small enough to be parsed whole, else -1.
  const smallEnd = (text, at) => {
    const c = text.charCodeAt(at);
    if (c === 91 || c === 123) return containerEnd(text, at, at + SMALL_VALUE);
    if (c === 34) return stringEnd(text, at);
    let end = at;
    while (end < text.length) {
      const d = text.charCodeAt(end);
      if (d === 44 || d === 93 || d === 125 || isSpace(d)) break;
      end += 1;
    }
    return end;
  };
  function* parseArray(text, at) {
    const out = [];
    at = skipSpace(text, at + 1);
    if (text.charCodeAt(at) === 93) return [out, at + 1];
    for (;;) {
      // A run of small members goes to the native parser in one piece.
      const runStart = at;
      let runEnd = -1;
      for (let next = at; next - runStart < SMALL_VALUE; ) {
        const end = smallEnd(text, next);
        if (end < 0) break;
        runEnd = end;
        next = skipSpace(text, end);
        if (text.charCodeAt(next) !== 44) break;
        next = skipSpace(text, next + 1);
      }
      if (runEnd >= 0) {
        const items = JSON.parse("[" + text.slice(runStart, runEnd) + "]");
        for (let i = 0; i < items.length; i += 1) out.push(items[i]);
        at = runEnd;
      } else {
        const [item, end] = yield* parseValue(text, at);
        out.push(item);
        at = end;
      }
      yield;
      at = skipSpace(text, at);
      const c = text.charCodeAt(at);
      if (c === 93) return [out, at + 1];
      if (c !== 44) throw malformed();
      at = skipSpace(text, at + 1);
    }
  }
  function* parseObject(text, at) {
    const out = {};
    at = skipSpace(text, at + 1);
    if (text.charCodeAt(at) === 125) return [out, at + 1];
    for (;;) {
      at = skipSpace(text, at);
      if (text.charCodeAt(at) !== 34) throw malformed();
      const keyEnd = stringEnd(text, at);
      const key = JSON.parse(text.slice(at, keyEnd));
      at = skipSpace(text, keyEnd);
      if (text.charCodeAt(at) !== 58) throw malformed();
      const [item, end] = yield* parseValue(text, at + 1);
      // As the native parser does, every key is an own property, "__proto__" too.
      Object.defineProperty(out, key, { value: item, enumerable: true, writable: true, configurable: true });
      yield;
      at = skipSpace(text, end);
      const c = text.charCodeAt(at);
      if (c === 125) return [out, at + 1];
      if (c !== 44) throw malformed();
      at += 1;
    }
  }
  const parseAnswer = (text) => {
    if (text.length < LARGE_ANSWER) return Promise.resolve().then(() => JSON.parse(text));
    return new Promise((resolve, reject) => {
      const native = () => {
        try {
          resolve(JSON.parse(text));
        } catch (error) {
          reject(error);
        }
      };
      const task = parseValue(text, 0);
      const step = () => {
        const started = clock();
        try {
          for (;;) {
            const next = task.next();
            if (next.done) {
              const [value, end] = next.value;
              if (skipSpace(text, end) !== text.length) throw malformed();
              resolve(value);
              return;
            }
            if (clock() - started >= SLICE_MS) break;
          }
        } catch (error) {
          native();
          return;
        }
        nextTask().then(step);
      };
      step();
    });
  };

  const makeHost = (transport) => {
    const ready = transport.start(deliver, restart);
    const host = {
      platform: "linux",
      invoke(cmd, args) {
        const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        const payload = args === undefined ? {} : args;
        return ready
          .then(() => transport.send(String(cmd), isBytes ? null : payload, isBytes))
          .then((answer) => waitFor(answer.after).then(() => {
            if (answer.ok) return answer.value;
            throw answer.value;
          }));
      },
      listen(event, handler) {
        const name = String(event);
        let set = listeners.get(name);
        if (!set) {
          set = new Set();
          listeners.set(name, set);
        }
        const entry = (payload) => handler(payload);
        set.add(entry);
        const unlisten = () => {
          set.delete(entry);
          if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
        };
        return ready.then(() => unlisten);
      },
      channel(onMessage) {
        const id = transport.channelPrefix + String(nextChannel++);
        channels.set(id, onMessage);
        return { __lumaretChannel: id };
      },
    };
    Object.freeze(host);
    Object.defineProperty(window, "lumaretHost", { value: host, writable: false, configurable: false, enumerable: true });
  };
)JS";

// Without the `lumaret` message handler the script returns before makeHost, and
// `window.lumaretHost` stays undefined. The host delivers by calling `__lumaretHostDeliver(seq,
// message)`; start defines it before any call can be sent, and page code cannot replace it. An
// answer succeeds when it has an `ok` key, whatever the value: {"ok":null,"after":3} resolves with
// null once message 3 was seen or the wait ran out. Without that key, `err` becomes the rejection.
// This transport makes no use of the restart callback, so the numbering has to keep rising for as
// long as the page lives.
constexpr std::string_view GTK_TRANSPORT = R"JS(
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumaret;
  if (!handler) return;
  makeHost({
    channelPrefix: "",
    start(onMessage) {
      Object.defineProperty(window, "__lumaretHostDeliver", {
        value: (seq, message) => onMessage(seq, message),
        writable: false,
        configurable: false,
      });
      return Promise.resolve();
    },
    send(cmd, args, isBytes) {
      return handler.postMessage(JSON.stringify({ cmd, args, bytes: isBytes })).then(parseAnswer).then((answer) => {
        return { ok: "ok" in answer, value: "ok" in answer ? answer.ok : answer.err, after: answer.after };
      });
    },
  });
)JS";

// The token is copied from the URL fragment to sessionStorage, so a reload without the fragment
// still finds it. Stream messages carry no number: the page counts them from 1 after each onopen
// and compares the count with X-Lumaret-Events. The count rises before the JSON is parsed, so a
// malformed message does not shift the numbers of later ones. EventSource reconnects by itself;
// onopen then resets the count and releases the waiting answers, which refer to the old numbering.
// With X-Lumaret-Parts "7 3", the response itself is part 0, and parts 1 and 2 of answer 7 are
// requested together.
constexpr std::string_view SERVE_TRANSPORT = R"JS(
  const TOKEN_KEY = "lumaret.serve.token";
  const fromFragment = new URLSearchParams(location.hash.replace(/^#/, "")).get("token");
  let token = fromFragment || "";
  try {
    if (fromFragment) sessionStorage.setItem(TOKEN_KEY, fromFragment);
    else token = sessionStorage.getItem(TOKEN_KEY) || "";
  } catch (error) {
    // Storage may be off; the fragment alone then has to carry the token.
  }
  const randomId = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  };
  const client = randomId();
  const authorised = (extra) => Object.assign({ "Authorization": "Bearer " + token }, extra || {});
  const failure = async (response) => (await response.text()) || "lumaret-serve answered " + response.status;
  // A dialog the host leaves to the page: the page shows its own and answers through `answer`;
  // `listFolders` lists the sub-folders of a place (the user's home for null) for a folder chooser.
  const pageDialog = (request) => Object.freeze({
    __lumaretPageDialog: Object.freeze({
      kind: String(request.kind),
      options: request.options && typeof request.options === "object" ? request.options : {},
      async answer(value) {
        const response = await fetch("/__host/dialog/answer", {
          method: "POST",
          headers: authorised({ "Content-Type": "application/json" }),
          body: JSON.stringify({ id: request.id, answer: value === undefined ? null : value }),
        });
        if (response.status !== 200) throw await failure(response);
        return (await response.json()).ok;
      },
      async listFolders(path) {
        const query = path === null || path === undefined ? "" : "?path=" + encodeURIComponent(path);
        const response = await fetch("/__host/folders" + query, { headers: authorised() });
        if (response.status !== 200) throw await failure(response);
        const reply = await response.json();
        if ("err" in reply) throw reply.err;
        return reply.ok;
      },
    }),
  });
  // The body is decoded piece by piece as it arrives, rather than in one go at its end; a large
  // piece that arrived at once is decoded in parts, in slices like the parse. One decoder reads
  // every part of a large answer in order, since a part may end inside a character.
  const DECODE_PART = 262144;
  const readInto = async (response, decoder, parts) => {
    if (!response.body) {
      parts.push(decoder.decode(new Uint8Array(await response.arrayBuffer()), { stream: true }));
      return;
    }
    const reader = response.body.getReader();
    let started = clock();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (let at = 0; at < value.length; at += DECODE_PART) {
        if (clock() - started >= SLICE_MS) {
          await nextTask();
          started = clock();
        }
        parts.push(decoder.decode(value.subarray(at, at + DECODE_PART), { stream: true }));
      }
    }
  };
  // A large answer comes in parts (the first with the call, named by X-Lumaret-Parts "ID COUNT"),
  // so that no response is many megabytes; the further parts are asked for at once and read in
  // order. Null when a part could not be had.
  const partFailure = (status) => "lumaret-serve answered " + status + " for a part of an answer";
  const readAnswer = async (response) => {
    if (typeof TextDecoder === "undefined") return response.text();
    const named = /^([0-9]+) ([0-9]+)$/.exec(response.headers.get("X-Lumaret-Parts") || "");
    const count = named ? Number(named[2]) : 1;
    const further = [];
    for (let index = 1; index < count; index += 1) {
      further.push(fetch("/__host/invoke/part", {
        method: "POST",
        headers: authorised({ "Content-Type": "application/json", "X-Lumaret-Client": client }),
        body: JSON.stringify({ id: Number(named[1]), index }),
      }));
    }
    // A part after one that failed is never read; its own failure is not reported again.
    further.forEach((part) => part.catch(() => undefined));
    const decoder = new TextDecoder();
    const parts = [];
    await readInto(response, decoder, parts);
    for (const part of further) {
      const next = await part;
      if (next.status !== 200) throw partFailure(next.status);
      await readInto(next, decoder, parts);
    }
    parts.push(decoder.decode());
    return parts.join("");
  };
  makeHost({
    channelPrefix: client + ":",
    start(onMessage, onRestart) {
      return new Promise((resolve) => {
        let count = 0;
        const url = "/__host/events?token=" + encodeURIComponent(token) + "&client=" + client;
        const source = new EventSource(url);
        source.onopen = () => {
          count = 0;
          onRestart();
          resolve();
        };
        source.onerror = () => {
          // The stream could not open (a wrong token, the server gone): commands still go out
          // and fail on their own, so nothing waits here for ever.
          resolve();
        };
        source.onmessage = (event) => {
          count += 1;
          let message;
          try {
            message = JSON.parse(event.data);
          } catch (error) {
            return;
          }
          onMessage(count, message);
        };
      });
    },
    async send(cmd, args, isBytes) {
      const body = isBytes ? { cmd, args: null, bytesPayload: true } : { cmd, args };
      const response = await fetch("/__host/invoke", {
        method: "POST",
        headers: {
          "Authorization": "Bearer " + token,
          "Content-Type": "application/json",
          "X-Lumaret-Client": client,
        },
        body: JSON.stringify(body),
      });
      if (response.status !== 200) {
        return { ok: false, value: "lumaret-serve answered " + response.status, after: 0 };
      }
      const after = Number(response.headers.get("X-Lumaret-Events") || "0");
      let text;
      try {
        text = await readAnswer(response);
      } catch (error) {
        // A part the server refused fails the call as a refused call does; a broken connection
        // rejects as it always did.
        if (typeof error !== "string") throw error;
        return { ok: false, value: error, after };
      }
      const answer = await parseAnswer(text);
      if (answer.dialog && typeof answer.dialog === "object") {
        return { ok: true, value: pageDialog(answer.dialog), after };
      }
      return { ok: "ok" in answer, value: "ok" in answer ? answer.ok : answer.err, after };
    },
  });
)JS";

// The core has to come first, because a transport calls its makeHost, parseAnswer, clock and
// nextTask as plain names in the same function scope. For the same reason a transport must not
// declare a top-level `const` or `let` that the core already has: that is a syntax error, and none
// of the script would run. A transport also has to call makeHost itself, since the core just
// defines it.
std::string compose(std::string_view transport) {
    std::string core(CORE);
    // The at signs set the marker apart from the JavaScript constant ORDER_WAIT_MS, which waitFor
    // uses by name. One occurrence is replaced, so the core may contain the marker just once.
    const std::string placeholder = "@ORDER_WAIT_MS@";
    // If the marker were missing, find would return npos and replace would throw
    // std::out_of_range. The number bounds waitFor: with 3 messages seen and an answer whose
    // `after` is 5, the call resolves once message 5 has been given to its handlers, or when this
    // time is over. Without the bound, a lost message would leave the call pending for ever.
    core.replace(core.find(placeholder), placeholder.size(), std::to_string(BRIDGE_ORDER_WAIT_MS));
    // The enclosing function keeps the core's names out of the page's globals and makes the early
    // `return` legal. "use strict" has to stay its first statement to take effect. The test for
    // lumaretHost lets the script run twice in one window: a second run would otherwise throw on
    // redefining properties that are not configurable, or open a second event stream.
    std::string script = "(() => {\n  \"use strict\";\n  if (window.lumaretHost) return;\n";
    // Answers under 262144 characters go to JSON.parse at once; longer ones run through the
    // generators in slices. A container that ends within 16384 characters is parsed whole, a
    // longer one is walked member by member. Short array members are grouped: with seven-digit
    // numbers and commas, 8 characters each, a run takes 2048 members. The 6 ms are checked when a
    // generator yields, so one long string, which is not split, can exceed them. Any error on this
    // path leads to a native parse of the whole text, which settles the promise.
    script += core;
    // The promise from the transport's start gates invoke and listen alike, so it has to settle
    // even when no stream opens; the serve transport therefore resolves on an error too. Channel
    // ids join the transport's prefix and a counter: "1", "2" for GTK, and 32 hex digits, a colon
    // and the counter for serve, which keeps the ids of different pages apart. A missing `after`
    // does not delay an answer, because the comparison with `seen` is then false.
    script += transport;
    script += "})();\n";
    return script;
}

}  // namespace

// The host side must number its messages upwards and report `after` in the same numbering. A
// message whose number is not above the highest one seen still reaches its handlers, but it does
// not move `seen` and so releases no further answers.
const std::string& gtk_bridge_script() {
    // Composed on the first call; C++ makes this initialization run once even when several threads
    // arrive together. The reference stays valid until static objects are destroyed at exit.
    static const std::string script = compose(GTK_TRANSPORT);
    return script;
}

// In this script a refused call rejects with a text such as "lumaret-serve answered 403". Its
// `after` is 0, so it does not wait for messages. A string thrown while the parts are read is
// treated as a refusal too, while other errors reject the call unchanged. An answer with a
// `dialog` object resolves to a frozen object through which the page replies later, in a separate
// request.
const std::string& serve_bridge_script() {
    // The token and client id are worked out in the page and are not part of this text, so one
    // cached string serves all pages. It has its own copy of the core.
    static const std::string script = compose(SERVE_TRANSPORT);
    return script;
}

}  // namespace lumaret::shell
