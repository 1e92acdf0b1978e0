  // Every platform function this script relies on is taken now, before any page script runs, so a page
  // that later replaces one of them can neither intercept nor fake the level.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const defineProperty = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const construct = Reflect.construct;
  const ProxyCtor = Proxy;
  const WeakMapCtor = WeakMap;
  const mapGet = uncurry(WeakMap.prototype.get);
  const mapSet = uncurry(WeakMap.prototype.set);
  const mapHas = uncurry(WeakMap.prototype.has);
  const WeakRefCtor = typeof WeakRef === "function" ? WeakRef : null;
  const deref = WeakRefCtor ? uncurry(WeakRef.prototype.deref) : (held) => held;
  const hold = WeakRefCtor ? (value) => new WeakRefCtor(value) : (value) => value;
  const min = Math.min, max = Math.max, round = Math.round;
  const toText = String;
  const DOMExceptionCtor = DOMException;
  const promiseResolve = Promise.resolve.bind(Promise);
  const promiseThen = uncurry(Promise.prototype.then);
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const MutationObserverCtor = MutationObserver;
  const observe = uncurry(MutationObserver.prototype.observe);
  const elementQuery = uncurry(Element.prototype.querySelectorAll);
  const fragmentQuery = uncurry(DocumentFragment.prototype.querySelectorAll);
  const attachShadow = Element.prototype.attachShadow;
  const callAttachShadow = uncurry(attachShadow);
  const listLength = uncurry(describe(NodeList.prototype, "length").get);
  const listItem = uncurry(NodeList.prototype.item);

  const MediaProto = HTMLMediaElement.prototype;
  const getVolume = uncurry(describe(MediaProto, "volume").get);
  const setVolume = uncurry(describe(MediaProto, "volume").set);
  const getMuted = uncurry(describe(MediaProto, "muted").get);
  const setMuted = uncurry(describe(MediaProto, "muted").set);
  const getPaused = uncurry(describe(MediaProto, "paused").get);
  const getReadyState = uncurry(describe(MediaProto, "readyState").get);
  const play = uncurry(MediaProto.play);

  // Defined rather than assigned, so that setters a page puts on Array.prototype never see our values.
  const append = (list, value) =>
    defineProperty(list, list.length, { value: value, writable: true, enumerable: true, configurable: true });

  let level = 0;
  const states = new WeakMapCtor();
  let elements = [];

  const quiet = (promise) => {
    try {
      promiseThen(promise, undefined, () => {});
    } catch (e) {}
    return promise;
  };

  const applyElement = (element, state) => {
    setVolume(element, min(1, max(0, state.volume * level)));
    setMuted(element, state.muted || level <= 0 || !state.heard);
  };

  const adopt = (element) => {
    if (element === null || (typeof element !== "object" && typeof element !== "function"))
      return null;
    if (mapHas(states, element))
      return mapGet(states, element);
    let volume, muted;
    try {
      volume = getVolume(element);
      muted = getMuted(element);
    } catch (e) {
      return null;
    }
    const state = { volume: volume, muted: muted, heard: false };
    mapSet(states, element, state);
    append(elements, hold(element));
    applyElement(element, state);
    return state;
  };

  defineProperty(MediaProto, "volume", {
    configurable: false,
    enumerable: true,
    get() {
      const state = adopt(this);
      return state ? state.volume : getVolume(this);
    },
    set(value) {
      const state = adopt(this);
      if (!state)
        return setVolume(this, value);
      if (typeof value !== "number" || !(value >= 0 && value <= 1))
        throw new DOMExceptionCtor("The index is not in the allowed range.", "IndexSizeError");
      state.volume = value;
      applyElement(this, state);
    },
  });
  defineProperty(MediaProto, "muted", {
    configurable: false,
    enumerable: true,
    get() {
      const state = adopt(this);
      return state ? state.muted : getMuted(this);
    },
    set(value) {
      const state = adopt(this);
      if (!state)
        return setMuted(this, value);
      state.muted = !!value;
      applyElement(this, state);
    },
  });
  defineProperty(MediaProto, "play", {
    configurable: false,
    enumerable: true,
    writable: true,
    value: function play_() {
      adopt(this);
      return play(this);
    },
  });

  const adoptTree = (node) => {
    adopt(node);
    let found = null;
    try {
      found = elementQuery(node, "audio,video");
    } catch (e) {
      try {
        found = fragmentQuery(node, "audio,video");
      } catch (e2) {}
    }
    if (found === null)
      return;
    const count = listLength(found);
    for (let i = 0; i < count; i++)
      adopt(listItem(found, i));
  };
  const watcher = new MutationObserverCtor((records) => {
    for (let r = 0; r < records.length; r++) {
      const added = records[r].addedNodes;
      for (let i = 0; i < added.length; i++)
        adoptTree(added[i]);
    }
  });
  const watch = (root) => {
    try {
      observe(watcher, root, { childList: true, subtree: true });
    } catch (e) {}
  };
  watch(document);
  defineProperty(Element.prototype, "attachShadow", {
    configurable: true,
    enumerable: true,
    writable: true,
    value: function attachShadow_(init) {
      const root = callAttachShadow(this, init);
      watch(root);
      return root;
    },
  });
  const adoptTarget = (event) => adopt(event.target);
  const mediaEvents = ["loadstart", "loadedmetadata", "canplay", "play", "playing", "volumechange"];
  for (let i = 0; i < mediaEvents.length; i++)
    addListener(window, mediaEvents[i], adoptTarget, true);

  // Web Audio: every real-time context plays through a gain that only the application turns.
  const routes = new WeakMapCtor();
  let contexts = [];
  let applyContext = null;
  if (typeof AudioContext === "function" && typeof BaseAudioContext === "function") {
    const BaseProto = BaseAudioContext.prototype;
    const ContextProto = AudioContext.prototype;
    const getDestination = uncurry(describe(BaseProto, "destination").get);
    const createGain = uncurry(BaseProto.createGain);
    const connect = uncurry(AudioNode.prototype.connect);
    const getGain = uncurry(describe(GainNode.prototype, "gain").get);
    const setValue = uncurry(describe(AudioParam.prototype, "value").set);
    const resume = uncurry(ContextProto.resume);
    const suspend = uncurry(ContextProto.suspend);
    const offlineLength =
      typeof OfflineAudioContext === "function" ? uncurry(describe(OfflineAudioContext.prototype, "length").get) : null;

    const isOffline = (context) => {
      if (!offlineLength)
        return false;
      try {
        offlineLength(context);
        return true;
      } catch (e) {
        return false;
      }
    };
    const route = (context) => {
      if (context === null || typeof context !== "object")
        return null;
      if (mapHas(routes, context))
        return mapGet(routes, context);
      if (isOffline(context))
        return null;
      let destination;
      try {
        destination = getDestination(context);
      } catch (e) {
        return null;
      }
      const visible = createGain(context);
      const knob = createGain(context);
      connect(visible, knob);
      connect(knob, destination);
      setValue(getGain(knob), level);
      const entry = { visible: visible, knob: knob, wanted: true };
      mapSet(routes, context, entry);
      append(contexts, hold(context));
      if (level <= 0)
        quiet(suspend(context));
      return entry;
    };
    applyContext = (context, entry) => {
      setValue(getGain(entry.knob), level);
      if (level <= 0)
        quiet(suspend(context));
      else if (entry.wanted)
        quiet(resume(context));
    };

    defineProperty(BaseProto, "destination", {
      configurable: false,
      enumerable: true,
      get() {
        const entry = route(this);
        return entry ? entry.visible : getDestination(this);
      },
    });
    defineProperty(ContextProto, "resume", {
      configurable: false,
      enumerable: true,
      writable: true,
      value: function resume_() {
        const entry = route(this);
        if (!entry)
          return resume(this);
        entry.wanted = true;
        return level > 0 ? resume(this) : promiseResolve(undefined);
      },
    });
    defineProperty(ContextProto, "suspend", {
      configurable: false,
      enumerable: true,
      writable: true,
      value: function suspend_() {
        const entry = route(this);
        if (entry)
          entry.wanted = false;
        return suspend(this);
      },
    });
    const wrapConstructor = (name) => {
      const Original = window[name];
      if (typeof Original !== "function")
        return;
      const Wrapped = new ProxyCtor(Original, {
        construct(target, args, newTarget) {
          const context = construct(target, args, newTarget);
          route(context);
          return context;
        },
      });
      try {
        defineProperty(ContextProto, "constructor", { value: Wrapped, writable: true, configurable: true });
        defineProperty(window, name, { value: Wrapped, writable: true, configurable: true, enumerable: false });
      } catch (e) {}
    };
    wrapConstructor("AudioContext");
    wrapConstructor("webkitAudioContext");
  }

  const percent = (value) => toText(round(value * 100)) + "%";
  const liveOnly = (list, each) => {
    const kept = [];
    for (let i = 0; i < list.length; i++) {
      const value = deref(list[i]);
      if (value === undefined || value === null)
        continue;
      append(kept, list[i]);
      each(value, kept.length);
    }
    return kept;
  };
  const report = () => {
    let text = "level " + percent(level);
    elements = liveOnly(elements, (element, number) => {
      const state = mapGet(states, element);
      text += "; element " + toText(number) + ": " + (getPaused(element) ? "PAUSED" : "playing") +
        ", muted " + toText(getMuted(element)) + ", volume " + percent(getVolume(element)) +
        ", readyState " + toText(getReadyState(element)) + ", heard " + toText(state.heard);
    });
    contexts = liveOnly(contexts, () => {});
    return text + "; " + toText(elements.length) + " element(s), " + toText(contexts.length) + " audio context(s)";
  };

  // A paused wallpaper is frozen by the engine, which pauses its media for good; what was playing then
  // plays on when it is thawed.
  let held = [];
  addListener(document, "freeze", () => {
    held = [];
    elements = liveOnly(elements, (element) => {
      if (!getPaused(element))
        append(held, hold(element));
    });
  }, true);
  addListener(document, "resume", () => {
    const list = held;
    held = [];
    for (let i = 0; i < list.length; i++) {
      const element = deref(list[i]);
      if (element && getPaused(element))
        quiet(play(element));
    }
    contexts = liveOnly(contexts, (context) => {
      if (applyContext)
        applyContext(context, mapGet(routes, context));
    });
  }, true);

  defineProperty(window, SETTER, {
    configurable: false,
    enumerable: false,
    writable: false,
    value: function (token, next, wantReport) {
      if (token !== TOKEN)
        return undefined;
      if (wantReport === true)
        return report();
      level = typeof next === "number" && next >= 0 && next <= 1 ? next : 0;
      elements = liveOnly(elements, (element) => {
        const state = mapGet(states, element);
        if (level > 0)
          state.heard = true;
        applyElement(element, state);
      });
      contexts = liveOnly(contexts, (context) => {
        if (applyContext)
          applyContext(context, mapGet(routes, context));
      });
      return undefined;
    },
  });
