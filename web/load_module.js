// The module is in the page as base64 in an inert script element: the HTML parser only
// scans it, the JavaScript parser never sees it, and it is decoded in one native call.
// It is compiled and started at once, while the page is parsed: browsers compile a module
// lazily, a function at its first call, so this takes a millisecond or two, and the page
// is ready as its parsing ends, before its first layout, where an asynchronous start waits
// behind that layout. A browser that compiles no module this large on its main thread
// gets it asynchronously.
"use strict";

var Module = {
  instantiateWasm(imports, receive) {
    const text = document.getElementById("module-wasm").textContent;
    const bytes = Uint8Array.fromBase64
      ? Uint8Array.fromBase64(text)
      : Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    try {
      const module = new WebAssembly.Module(bytes);
      const instance = new WebAssembly.Instance(module, imports);
      receive(instance, module);
      return instance.exports;
    } catch (error) {
      if (!(error instanceof RangeError)) throw error;
    }
    WebAssembly.instantiate(bytes, imports).then(
      (made) => receive(made.instance, made.module),
      (reason) => console.error("the page's module did not start: " + reason));
    return {};
  },
};
