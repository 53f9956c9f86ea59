// Just enough of a browser for the page's modules to run under node: elements
// made on first use by id, a canvas that draws nothing, and the app's bridge
// object answering native calls from a table the test controls.

function fakeElement(id) {
  const listeners = {};
  const classes = new Set();
  const attributes = {};
  return {
    id,
    textContent: "",
    value: "",
    disabled: false,
    hidden: false,
    tagName: "DIV",
    listeners,
    style: {},
    addEventListener: (type, fn) => { (listeners[type] ??= []).push(fn); },
    dispatch(type, fields = {}) {
      const event = { type, target: this, currentTarget: this, preventDefault() {}, button: 0, buttons: 1, ...fields };
      for (const fn of listeners[type] ?? []) fn(event);
    },
    click() { if (!this.disabled) this.dispatch("click"); },
    focus() {},
    setAttribute: (name, value) => { attributes[name] = String(value); },
    getAttribute: (name) => attributes[name] ?? null,
    removeAttribute: (name) => { delete attributes[name]; },
    querySelector: () => fakeElement(""),
    children: [],
    replaceChildren(...children) { this.children = children; },
    getBoundingClientRect: () => ({ left: 0, top: 0, x: 0, y: 0, width: 600, height: 250 }),
    getContext: () => new Proxy({}, { get: (target, key) => (key === "measureText" ? () => ({ width: 10 }) : target[key] ?? (() => {})),
                                      set: (target, key, value) => { target[key] = value; return true; } }),
    classList: {
      add: (name) => classes.add(name),
      remove: (name) => classes.delete(name),
      contains: (name) => classes.has(name),
      toggle: (name, on = !classes.has(name)) => { if (on) classes.add(name); else classes.delete(name); },
    },
  };
}

/**
 * Installs the fake page. `answers` maps native function names to functions
 * returning their result text; every call is recorded in `calls`.
 */
export function installFakePage({ answers, search = "" }) {
  const elements = {};
  const calls = [];
  const reports = [];
  const windowListeners = {};
  const byId = (id) => (elements[id] ??= fakeElement(id));
  let completeCall = null;

  globalThis.document = {
    getElementById: byId,
    createElement: (tag) => ({ ...fakeElement(""), tagName: tag.toUpperCase() }),
    querySelectorAll: () => [],
    addEventListener: (type, fn) => { (windowListeners[`document:${type}`] ??= []).push(fn); },
    body: fakeElement("body"),
    activeElement: null,
  };
  globalThis.window = {
    devicePixelRatio: 1,
    addEventListener: (type, fn) => { (windowListeners[type] ??= []).push(fn); },
    __JUCE__: { backend: {
      addEventListener: (name, fn) => { if (name === "__juce__complete") completeCall = fn; },
      emitEvent: (name, { name: fn, params, resultId }) => {
        calls.push([fn, ...params]);
        const result = answers[fn] ? answers[fn](...params) : `no answer for ${fn}`;
        setTimeout(() => completeCall({ promiseId: resultId, result }), 1);
      },
    } },
  };
  globalThis.location = { search };
  globalThis.requestAnimationFrame = (fn) => setTimeout(() => fn(performance.now()), 1);
  globalThis.ResizeObserver = class { observe() {} };
  globalThis.matchMedia = () => ({ addEventListener() {} });
  const realFetch = globalThis.fetch;
  globalThis.fetch = (url, init) => {
    if (url === "/report") { reports.push(JSON.parse(init.body)); return Promise.resolve(new Response("")); }
    return realFetch(url, init);
  };
  /** Sends an event to the listeners the page put on window. */
  const windowEvent = (type, fields = {}) => { for (const fn of windowListeners[type] ?? []) fn({ type, ...fields }); };
  return { elements, byId, calls, reports, windowEvent };
}
