// Writes the page: its shell with, where the shell says {{{ SCRIPT }}}, the module (base64
// in an inert script element), the script that starts it, and the module's own script.
//   node make_page.js SHELL LOADER MODULE_JS MODULE_WASM OUT
"use strict";
const fs = require("fs");

const [shell, loader, moduleJs, moduleWasm, out] = process.argv.slice(2);
const text = fs.readFileSync(shell, "utf8");
if (!text.includes("{{{ SCRIPT }}}")) throw new Error(shell + " has no {{{ SCRIPT }}}");
const scripts =
  '<script type="application/wasm" id="module-wasm">' +
  fs.readFileSync(moduleWasm).toString("base64") + "</script>\n" +
  "<script>\n" + fs.readFileSync(loader, "utf8") + "</script>\n" +
  "<script>\n" + fs.readFileSync(moduleJs, "utf8") + "</script>";
// A function, so that no "$" in the scripts is read as a replacement pattern.
fs.writeFileSync(out, text.replace("{{{ SCRIPT }}}", () => scripts));
