// The page side of the bridge between our own pages and the native side.
//
// This is a function expression: the native side injects it into the top frame of our own pages,
// before the page's scripts run, called with this start's secret and the most a call's arguments
// may take as JSON text. Only this closure knows the secret, and the native side answers no message
// without it, so frames and scripts that merely reach the message handler cannot call commands.
function (secret, mostArgumentsBytes) {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quib;
  if (!channel || window.__QUIB__) return;
  // Taken now, before any page script could replace them.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // Every answer arrives as JSON text, so the page sees objects with their keys in the order the
  // native side wrote them.
  const ask = (message) => post(message).then((text) => parse(text));
  const listeners = new Map();
  // Events received by this page, and answers waiting for the events that were sent before them.
  let received = 0;
  const held = [];

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return args.slice(0);
    if (ArrayBuffer.isView(args)) {
      return args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength);
    }
    return null;
  }

  // The refusal of arguments past the limit names the argument that takes the most of them, as the
  // native side's does: measured as the UTF-8 bytes of its key and value as JSON, the first of two
  // as large, named only when it looks like an argument name (a key could be any text).
  const encoder = new TextEncoder();
  function tooLong(command, args) {
    let largest = null;
    let largestSize = 0;
    try {
      if (args !== null && typeof args === "object" && !Array.isArray(args)) {
        for (const key of Object.keys(args)) {
          const value = stringify(args[key]);
          if (value === undefined) continue;
          const size = encoder.encode(stringify(key)).length + encoder.encode(value).length;
          if (size > largestSize) {
            largest = key;
            largestSize = size;
          }
        }
      }
    } catch (ignored) {
      largest = null;
    }
    if (largest !== null && /^[A-Za-z0-9_]{1,64}$/.test(largest)) {
      return "The argument " + largest + " of " + command + " is not valid: it is too long.";
    }
    return "The arguments of " + command + " are too long.";
  }

  function settle(answer) {
    if (answer && answer.ok === true) return answer.value;
    throw answer && "error" in answer ? answer.error : null;
  }

  function invoke(name, args) {
    let message;
    try {
      const bytes = bytesOf(args);
      message = bytes
        ? { secret, kind: "invoke", command: String(name), bytes }
        : { secret, kind: "invoke", command: String(name), args: stringify(args === undefined ? {} : args) };
    } catch (error) {
      return Promise.reject(String(error));
    }
    // Arguments past the limit are refused here, as the native side would, before they cost its
    // thread anything. (A UTF-16 unit is at least one byte of the native side's UTF-8.)
    if (typeof message.args === "string" && message.args.length > mostArgumentsBytes) {
      return Promise.reject(tooLong(message.command, args));
    }
    return ask(message).then((answer) => new Promise((resolve, reject) => {
      const finish = () => {
        try {
          resolve(settle(answer));
        } catch (error) {
          reject(error);
        }
      };
      if (!answer || typeof answer.after !== "number" || answer.after <= received) finish();
      else held.push({ after: answer.after, finish });
    }));
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    // One entry per call, so listening twice with the same function needs two unlistens.
    const entry = (delivered) => handler(delivered);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function dispatch(delivered) {
    const set = listeners.get(delivered.event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry({ event: delivered.event, payload: delivered.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Asking for events also tells the native side that this page's scripts have loaded; it keeps
  // the request open until it has events to send. An answer that is not a list means this page is
  // being replaced and should stop asking.
  function receive() {
    ask({ secret, kind: "events" }).then((batch) => {
      if (!Array.isArray(batch)) return;
      for (const delivered of batch) {
        received += 1;
        dispatch(delivered);
        for (let i = 0; i < held.length;) {
          if (held[i].after <= received) held.splice(i, 1)[0].finish();
          else i += 1;
        }
      }
      receive();
    }, () => {});
  }

  Object.defineProperty(window, "__QUIB__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    writable: false,
    configurable: false,
  });

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", receive, { once: true });
  } else {
    receive();
  }
}
