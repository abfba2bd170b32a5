// The module is in the page deflated and in base64, in an inert script element: the HTML
// parser only scans it (each byte of the page costs its start), the JavaScript parser never
// sees it, it is decoded in one native call, and it compiles as it is inflated, off the
// main thread, while the rest of the page is parsed and laid out.
"use strict";

var Module = {
  instantiateWasm(imports, receive) {
    const text = document.getElementById("module-wasm").textContent;
    const packed = Uint8Array.fromBase64
      ? Uint8Array.fromBase64(text)
      : Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const inflate = new DecompressionStream("deflate-raw");
    const writer = inflate.writable.getWriter();
    // A failure shows in the compilation, which reads what these write.
    Promise.all([writer.write(packed), writer.close()]).catch(() => {});
    const wasm = new Response(inflate.readable, { headers: { "Content-Type": "application/wasm" } });
    WebAssembly.instantiateStreaming(wasm, imports).then(
      (made) => receive(made.instance, made.module),
      (reason) => console.error("the page's module did not start: " + reason));
    return {};
  },
};
