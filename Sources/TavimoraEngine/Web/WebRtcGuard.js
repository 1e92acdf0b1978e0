// No realm a page can reach keeps WebRTC. Peer connections reach the network below every request rule we
// have (their STUN, TURN and peer traffic never passes the request interceptor); below the page the gate
// (WebGate) refuses their connections, and this script takes the interfaces away besides, so that a page
// cannot even try. Every window the page can touch loses its RTC interfaces before the page can touch it:
// - this document's window, now, before any page script;
// - a frame's window as soon as it exists. Frames made by script or markup start with an empty document
//   that gets no user script, so they are cleaned from here: on the frame's load event, which the engine
//   fires while the frame is inserted (documents and shadow roots listen, capturing, before any listener
//   of the page); on DOMNodeInserted, for the insertions that fire no load at once; after every DOM call
//   that can insert a frame; on every mutation, which the parser reports before it runs the next script;
//   and whenever an element or a message hands out a frame's window or document. Each sweep goes through
//   all frames, however deep;
// - each cleaned window gets the same watch, so frames of frames follow; document.open(), which erases a
//   document's listeners, is followed by listening again.
// A frame made by script that later loads a document of our own origin keeps its window, already cleaned
// from here (its `open` already wrapped, and not to be redefined): this script runs there again for the
// new document. Documents of other kinds (SVG, XML) get no user script; they never load as a frame.
// Two ways in are closed before they open:
// - a frame inside a list of options: an <option> holding a frame and a script, set into a <select> by
//   index (select[i] = option), holds back the frame's load and DOMNodeInserted until the script inside
//   has run. Frames have no place in options (the parser never puts them there), so a frame is taken out
//   of an option, option group, select or data list as soon as any call of the page puts it there, and
//   out of every node the page is handed by cloning, importing or parsing;
// - a write that opens a finished document anew: the implicit document.open() erases our listeners, and
//   the written markup's frames would be made and its scripts run before we listen again. Each write
//   first opens the document with an empty write, then we listen, then the page's markup is written.
// Documents that no user script reaches (javascript: results, blob: documents) are refused as navigations
// by the page's owner where the engine asks it; a frame's address of the javascript: scheme is refused
// here.
(() => {
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const ownNames = Object.getOwnPropertyNames;
  const startsWith = uncurry(String.prototype.startsWith);
  const WeakSetCtor = WeakSet;
  const has = uncurry(WeakSet.prototype.has);
  const add = uncurry(WeakSet.prototype.add);
  const MutationObserverCtor = MutationObserver;
  const observe = uncurry(MutationObserver.prototype.observe);
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const closestOf = uncurry(Element.prototype.closest);
  const matchesOf = uncurry(Element.prototype.matches);
  const getAttribute = uncurry(Element.prototype.getAttribute);
  const setAttribute = uncurry(Element.prototype.setAttribute);
  const queries = [uncurry(Element.prototype.querySelectorAll), uncurry(Document.prototype.querySelectorAll),
                   uncurry(DocumentFragment.prototype.querySelectorAll)];
  const removeChild = uncurry(Node.prototype.removeChild);
  const parentOf = uncurry(describe(Node.prototype, "parentNode").get);
  const listLength = uncurry(describe(NodeList.prototype, "length").get);
  const listItem = uncurry(NodeList.prototype.item);
  const toLower = uncurry(String.prototype.toLowerCase);
  const targetOf = uncurry(describe(Event.prototype, "target").get);
  const trimText = uncurry(String.prototype.trim);
  const StringCtor = String;
  const root = window;

  // ---- Frames inside lists of options
  const FRAMES = "iframe, frame, object, embed";
  const LISTS = "option, optgroup, select, datalist";
  const LISTED_FRAMES = ":is(option, optgroup, select, datalist) :is(iframe, frame, object, embed)";
  const queryIn = (node, selector) => {
    for (let i = 0; i < queries.length; i++) {
      try {
        return queries[i](node, selector);
      } catch (e) {}
    }
    return null;
  };
  const removeAll = (list) => {
    if (!list)
      return;
    const count = listLength(list);
    for (let i = 0; i < count; i++) {
      const node = listItem(list, i);
      try {
        const parent = parentOf(node);
        if (parent)
          removeChild(parent, node);
      } catch (e) {}
    }
  };
  // Takes every frame out of the lists of options at or around `node`.
  const unlistFrames = (node) => {
    if (node === null || typeof node !== "object")
      return;
    let list = null;
    try {
      list = closestOf(node, LISTS);
    } catch (e) {} // not an element
    if (list)
      removeAll(queryIn(list, FRAMES));
    removeAll(queryIn(node, LISTED_FRAMES));
  };
  const unlistAll = (nodes) => {
    for (let i = 0; i < nodes.length; i++)
      unlistFrames(nodes[i]);
  };

  // ---- Frame addresses of the javascript: scheme, whose result would be a document no script of ours
  // reaches first.
  const isScriptAddress = (value) => {
    try {
      return startsWith(toLower(trimText(StringCtor(value))), "javascript:");
    } catch (e) {
      return true; // a value that will not even turn into text is no address we want to pass on
    }
  };
  // Frames that markup gave a javascript: address go to a blank page instead, before the address runs.
  const unscriptFrames = (node) => {
    const found = queryIn(node, "iframe[src], frame[src]");
    if (!found)
      return;
    const count = listLength(found);
    for (let i = 0; i < count; i++) {
      const frame = listItem(found, i);
      try {
        if (isScriptAddress(getAttribute(frame, "src")))
          setAttribute(frame, "src", "about:blank");
      } catch (e) {}
    }
  };

  // Descriptors without a prototype, so that getters a page puts on Object.prototype never join them.
  const gone = { __proto__: null, value: undefined, writable: false, enumerable: false, configurable: false };
  const known = [
    "RTCPeerConnection", "webkitRTCPeerConnection", "RTCDataChannel", "RTCIceCandidate",
    "webkitRTCIceCandidate", "RTCSessionDescription", "webkitRTCSessionDescription",
  ];
  const remove = (w, name) => {
    try {
      delete w[name];
    } catch (e) {}
    try {
      defineProperty(w, name, gone);
    } catch (e) {}
  };
  const scrub = (w) => {
    for (let i = 0; i < known.length; i++)
      remove(w, known[i]);
    let names = [];
    try {
      names = ownNames(w);
    } catch (e) {}
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (typeof name === "string" && (startsWith(name, "RTC") || startsWith(name, "webkitRTC")))
        remove(w, name);
    }
  };

  // Documents cleaned so far; a frame that loads a new document gets a new global and is cleaned again.
  const cleaned = new WeakSetCtor();
  let sweepAll = null;

  const guard = (w) => {
    let doc = null;
    try {
      doc = w.document;
    } catch (e) {
      return; // another origin: the page cannot reach into it either
    }
    if (!doc || has(cleaned, doc))
      return;
    add(cleaned, doc);
    scrub(w);
    watch(w, doc);
  };

  // Frames are reached by index, which a page cannot shadow (unlike `length`). Frames of another origin
  // are passed through: their own frames may still be of ours.
  const sweep = (w, depth) => {
    if (depth > 64)
      return;
    for (let i = 0;; i++) {
      let child;
      try {
        child = w[i];
      } catch (e) {
        return;
      }
      if (child === undefined || child === null)
        return;
      guard(child);
      sweep(child, depth + 1);
    }
  };
  sweepAll = () => {
    guard(root);
    sweep(root, 0);
  };

  // Frames in shadow trees have no index: their windows are cleaned when an element hands them out.
  const viewOf = uncurry(describe(Document.prototype, "defaultView").get);
  const guardHandedOut = (value) => {
    if (value !== null && typeof value === "object") {
      let view = value;
      try {
        view = viewOf(value);
      } catch (e) {} // not a document: a window
      guard(view);
    }
    sweepAll();
  };

  // `before` runs ahead of the original with the receiver and the arguments.
  const wrapMethod = (proto, name, handsOut, before) => {
    const found = proto ? describe(proto, name) : undefined;
    if (!found || typeof found.value !== "function")
      return;
    const original = found.value;
    const wrapper = {
      [name](...args) {
        unlistAll(args);
        if (before)
          before(this, args);
        let result;
        try {
          result = apply(original, this, args);
        } finally {
          // Text arguments are markup that became nodes under the receiver.
          let markup = false;
          for (let i = 0; i < args.length; i++)
            markup = markup || typeof args[i] === "string";
          if (markup) {
            unlistFrames(this);
            unscriptFrames(this);
          }
          else {
            try {
              const list = closestOf(this, LISTS);
              if (list)
                unlistFrames(list);
            } catch (e) {}
          }
          unlistAll(args);
          if (handsOut)
            guardHandedOut(result);
          else
            sweepAll();
        }
        return result;
      },
    }[name];
    try {
      defineProperty(proto, name, { __proto__: null, value: wrapper, writable: true, enumerable: found.enumerable,
                                    configurable: false });
    } catch (e) {}
  };
  // Sweeps after the setter, or cleans what the getter hands out when `handsOut` (a frame's window or
  // document).
  const wrapAccessor = (proto, name, handsOut) => {
    const found = proto ? describe(proto, name) : undefined;
    if (!found || typeof (handsOut ? found.get : found.set) !== "function")
      return;
    const get = found.get, set = found.set;
    const descriptor = { __proto__: null, enumerable: found.enumerable, configurable: false, get: get, set: set };
    if (handsOut)
      descriptor.get = function () {
        const value = apply(get, this, []);
        guardHandedOut(value);
        return value;
      };
    else
      descriptor.set = function (value) {
        let parent = null;
        try {
          parent = parentOf(this);
        } catch (e) {}
        try {
          apply(set, this, [value]);
        } finally {
          unlistFrames(this);
          unlistFrames(parent);
          unscriptFrames(parent || this);
          sweepAll();
        }
      };
    try {
      defineProperty(proto, name, descriptor);
    } catch (e) {}
  };

  // A frame's load event, fired while the frame is inserted, never reaches the window: documents and shadow
  // roots listen. An option set by index inserts its frame without that event, but with DOMNodeInserted.
  const observer = new MutationObserverCtor(() => sweepAll());
  // Frames the parser made: their javascript: addresses are dropped while they are inserted.
  const onInserted = (event) => {
    try {
      const target = targetOf(event);
      if (isFrameElement(target))
        unscriptFrames(parentOf(target));
    } catch (e) {}
    sweepAll();
  };
  const listen = (target) => {
    try {
      addListener(target, "load", sweepAll, true);
      addListener(target, "DOMNodeInserted", onInserted, true);
    } catch (e) {}
    try {
      observe(observer, target, { __proto__: null, childList: true, subtree: true });
    } catch (e) {}
  };

  const proto = (w, name) => {
    try {
      const type = w[name];
      return typeof type === "function" ? type.prototype : null;
    } catch (e) {
      return null;
    }
  };

  // Nodes the page is handed whole (clones, imports, parsed documents, fragments, a template's content)
  // come without frames in their lists of options.
  const wrapHandOut = (proto, name, getter) => {
    const found = proto ? describe(proto, name) : undefined;
    const original = found && (getter ? found.get : found.value);
    if (typeof original !== "function")
      return;
    const call = function (...args) {
      const result = apply(original, this, args);
      unlistFrames(result);
      return result;
    };
    const descriptor = getter
      ? { __proto__: null, enumerable: found.enumerable, configurable: false, get: call, set: found.set }
      : { __proto__: null, enumerable: found.enumerable, configurable: false, writable: true, value: call };
    try {
      defineProperty(proto, name, descriptor);
    } catch (e) {}
  };

  // A frame's address of the javascript: scheme is dropped.
  const wrapFrameAddress = (proto) => {
    const found = proto ? describe(proto, "src") : undefined;
    if (!found || typeof found.set !== "function")
      return;
    const set = found.set;
    try {
      defineProperty(proto, "src", { __proto__: null, enumerable: found.enumerable, configurable: false,
                                     get: found.get, set: function (value) {
                                       if (!isScriptAddress(value))
                                         apply(set, this, [value]);
                                     } });
    } catch (e) {}
  };
  const isFrameElement = (element) => {
    try {
      return matchesOf(element, "iframe, frame");
    } catch (e) {
      return false;
    }
  };

  const watch = (w, doc) => {
    listen(doc);

    const inserting = [
      ["Node", ["appendChild", "insertBefore", "replaceChild"]],
      ["Element", ["append", "prepend", "before", "after", "replaceWith", "replaceChildren",
                   "insertAdjacentElement", "insertAdjacentHTML", "setHTML", "setInnerHTML"]],
      ["CharacterData", ["before", "after", "replaceWith"]],
      ["DocumentType", ["before", "after", "replaceWith"]],
      ["Document", ["append", "prepend", "replaceChildren", "execCommand"]],
      ["DocumentFragment", ["append", "prepend", "replaceChildren"]],
      ["Range", ["insertNode", "surroundContents"]],
      ["HTMLSelectElement", ["add"]],
      ["HTMLOptionsCollection", ["add"]],
    ];
    for (let i = 0; i < inserting.length; i++) {
      const p = proto(w, inserting[i][0]);
      const names = inserting[i][1];
      for (let j = 0; j < names.length; j++)
        wrapMethod(p, names[j], false);
    }
    // A write to a finished document opens it anew, erasing our listeners: an empty write opens it first,
    // and we listen again before the page's markup is parsed.
    const documentType = proto(w, "Document");
    const plainWrite = documentType ? describe(documentType, "write") : undefined;
    const openFirst = (target) => {
      if (!plainWrite || typeof plainWrite.value !== "function")
        return;
      try {
        apply(plainWrite.value, target, [""]);
      } catch (e) {}
      try {
        viewOf(target); // a document, or nothing to listen to
        listen(target);
      } catch (e) {}
    };
    wrapMethod(documentType, "write", false, openFirst);
    wrapMethod(documentType, "writeln", false, openFirst);

    wrapHandOut(proto(w, "Node"), "cloneNode", false);
    wrapHandOut(documentType, "importNode", false);
    wrapHandOut(documentType, "adoptNode", false);
    wrapHandOut(proto(w, "DOMParser"), "parseFromString", false);
    wrapHandOut(proto(w, "Range"), "createContextualFragment", false);
    wrapHandOut(proto(w, "Range"), "cloneContents", false);
    wrapHandOut(proto(w, "Range"), "extractContents", false);
    wrapHandOut(proto(w, "XSLTProcessor"), "transformToFragment", false);
    wrapHandOut(proto(w, "XSLTProcessor"), "transformToDocument", false);
    wrapHandOut(proto(w, "HTMLTemplateElement"), "content", true);
    wrapHandOut(proto(w, "XMLHttpRequest"), "responseXML", true);
    wrapHandOut(proto(w, "XMLHttpRequest"), "response", true);

    wrapFrameAddress(proto(w, "HTMLIFrameElement"));
    wrapFrameAddress(proto(w, "HTMLFrameElement"));
    const elementType = proto(w, "Element");
    wrapMethod(elementType, "setAttribute", false, (target, args) => {
      if (isFrameElement(target) && toLower(StringCtor(args[0])) === "src" && isScriptAddress(args[1]))
        args[1] = "about:blank";
    });
    wrapMethod(elementType, "setAttributeNS", false, (target, args) => {
      if (isFrameElement(target) && toLower(StringCtor(args[1])) === "src" && isScriptAddress(args[2]))
        args[2] = "about:blank";
    });

    const owners = ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement", "HTMLEmbedElement"];
    for (let i = 0; i < owners.length; i++)
      wrapMethod(proto(w, owners[i]), "getSVGDocument", true);
    const accessors = [
      ["Element", ["innerHTML", "outerHTML"], false],
      ["ShadowRoot", ["innerHTML"], false],
      ["Document", ["body"], false],
      ["HTMLTableElement", ["caption", "tHead", "tFoot"], false],
      ["HTMLIFrameElement", ["contentWindow", "contentDocument"], true],
      ["HTMLFrameElement", ["contentWindow", "contentDocument"], true],
      ["HTMLObjectElement", ["contentWindow", "contentDocument"], true],
      ["MessageEvent", ["source"], true],
    ];
    for (let i = 0; i < accessors.length; i++) {
      const p = proto(w, accessors[i][0]);
      const names = accessors[i][1];
      for (let j = 0; j < names.length; j++)
        wrapAccessor(p, names[j], accessors[i][2]);
    }

    // Shadow roots keep their events to themselves: each gets its own listener and observer.
    const elementProto = proto(w, "Element");
    const found = elementProto ? describe(elementProto, "attachShadow") : undefined;
    if (found && typeof found.value === "function") {
      const attach = found.value;
      try {
        defineProperty(elementProto, "attachShadow", {
          __proto__: null,
          configurable: true,
          enumerable: found.enumerable,
          writable: true,
          value: function attachShadow(init) {
            const shadow = apply(attach, this, [init]);
            listen(shadow);
            return shadow;
          },
        });
      } catch (e) {}
    }

    // document.open() erases every listener of the document, ours too: they are put back at once. Its
    // three-argument form is window.open, whose refused window the page must not keep.
    const documentProto = proto(w, "Document");
    const foundOpen = documentProto ? describe(documentProto, "open") : undefined;
    if (foundOpen && typeof foundOpen.value === "function") {
      const originalOpen = foundOpen.value;
      const wrapper = {
        open(...args) {
          let result;
          try {
            result = apply(originalOpen, this, args);
          } finally {
            try {
              viewOf(this); // a document, or nothing to listen to
              listen(this);
            } catch (e) {}
            sweepAll();
          }
          return args.length >= 3 ? null : result;
        },
      }.open;
      try {
        defineProperty(documentProto, "open", { __proto__: null, value: wrapper, writable: true,
                                                enumerable: foundOpen.enumerable, configurable: false });
      } catch (e) {}
    }

    // A window asked for by a frame is refused, and the frame keeps no handle on it.
    const ownOpen = w === root ? undefined : describe(w, "open");
    if (ownOpen && ownOpen.configurable) {
      const open = w.open;
      if (typeof open === "function") {
        try {
          defineProperty(w, "open", { __proto__: null, configurable: false, enumerable: true, writable: false,
                                      value: function open_() {
                                        apply(open, this, arguments);
                                        return null;
                                      } });
        } catch (e) {}
      }
    }
  };

  guard(root);
})();
