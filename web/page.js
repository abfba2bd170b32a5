// The page's behaviour: the window's handlers (the press of the button, the change of the
// address, the blink, the paste) and the tag list's. The form itself is written into the
// page from the form's table at build time. Every answer comes from the C++ libraries
// through the module, as texts and JSON; this script only draws them.
"use strict";

(function () {
  const byId = (id) => document.getElementById(id);
  const text1 = byId("Text1"), text2 = byId("Text2"), label1 = byId("Label1");
  const label2 = byId("Label2"), label3 = byId("Label3"), command1 = byId("Command1");
  const tagList = byId("tag-list"), tagBody = byId("tag-table").tBodies[0];
  const tagStatus = byId("tag-status"), tagFindings = byId("tag-findings"), tagMap = byId("tag-map");
  const reverseItem = byId("reverse-item"), reverseResult = byId("reverse-result");
  let ready = false;

  // A call into the module: the text goes in as its length and UTF-8 bytes, the answer
  // comes back as its length and bytes, both in the module's memory and freed here.
  const encoder = new TextEncoder(), decoder = new TextDecoder();
  function ask(name, text) {
    const bytes = encoder.encode(text);
    const input = Module._malloc(bytes.length + 1);
    if (!input) throw new Error("the page has no memory left for " + bytes.length + " bytes");
    Module.HEAPU8.set(bytes, input);
    const answer = Module["_page_" + name](input, bytes.length);
    Module._free(input);
    if (!answer) throw new Error("the page has no memory left for its answer");
    const heap = Module.HEAPU8;  // read again: the call may have grown the memory
    const length = new DataView(heap.buffer, answer, 4).getUint32(0, true);
    const answered = decoder.decode(heap.subarray(answer + 4, answer + 4 + length));
    Module._free(answer);
    return answered;
  }
  const askJson = (name, text) => JSON.parse(ask(name, text));

  // The window's handlers: each asks the model what to show, and shows it.
  function onCalculateClick() {
    if (!ready) return;
    const shown = askJson("calculate", text1.value);
    if (shown.caption !== null) label1.textContent = shown.caption;
    text2.value = shown.result;
    text2.setSelectionRange(0, 0);
  }

  function onAddressTextChange() {
    if (!ready) return;
    const hint = askJson("address_hint", text1.value);
    if (hint !== null) label3.textContent = hint;
  }

  // The prompt: visible for one interval, hidden for the next; its place stays.
  let blinkPhase = false;
  function onBlinkTimer() {
    const tick = Module._page_blink_tick(blinkPhase ? 1 : 0);  // the phase, and bit 1: shown
    blinkPhase = (tick & 1) !== 0;
    label2.classList.toggle("hidden", (tick & 2) === 0);
  }

  // A single-line field keeps what the model keeps of a paste or a drop (a browser would
  // join the lines instead).
  function insertFirstLine(event, data) {
    if (!ready || !data) return;
    const kept = ask("first_line", data);
    if (kept === data) return;  // nothing to cut: the browser inserts it as it is
    event.preventDefault();
    text1.setRangeText(kept, text1.selectionStart, text1.selectionEnd, "end");
    text1.dispatchEvent(new Event("input"));
  }

  function renderTagTable() {
    const started = performance.now();
    const rows = ready ? askJson("tag_list_rows", tagList.value) : [];
    const body = document.createDocumentFragment();
    for (const row of rows) {
      const tr = document.createElement("tr");
      for (const field of row) {
        const td = document.createElement("td");
        td.textContent = field;
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
    tagBody.replaceChildren(body);
    const took = performance.now() - started;
    // The findings and the map follow once the table is on screen.
    clearTimeout(findingsPending);
    findingsPending = setTimeout(renderFindings, 0);
    tagStatus.textContent = rows.length === 1 ? "1 row" : rows.length + " rows";
    tagStatus.dataset.milliseconds = took.toFixed(1);
  }
  // The findings as plc2modbus check gives them: line, address, name, finding, detail.
  let findingsPending = 0;
  function renderFindings() {
    const started = performance.now();
    const items = document.createDocumentFragment();
    const findings = ready && tagList.value ? askJson("check_findings", tagList.value) : [];
    for (const f of findings) {
      const li = document.createElement("li");
      li.dataset.line = f.line;
      const label = document.createElement("span");
      label.className = "finding";
      label.textContent = f.finding;
      li.append("line " + f.line + ", " + f.address + (f.name ? " (" + f.name + ")" : "") + ": ",
                label, " — " + f.detail);
      items.appendChild(li);
    }
    tagFindings.replaceChildren(items);
    // The map from the same C++ as plc2modbus check --svg; parsed as SVG, never as HTML.
    if (ready && tagList.value) {
      const map = new DOMParser().parseFromString(ask("check_svg", tagList.value), "image/svg+xml");
      tagMap.replaceChildren(document.importNode(map.documentElement, true));
    } else {
      tagMap.replaceChildren();
    }
    tagFindings.dataset.milliseconds = (performance.now() - started).toFixed(1);
  }

  let renderPending = 0;
  function onTagListChange() {
    clearTimeout(renderPending);
    renderPending = setTimeout(renderTagTable, 30);
  }

  function onDownloadCsvClick() {
    const blob = new Blob([ask("tag_list_csv", tagList.value)], { type: "text/csv;charset=utf-8" });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = "tags.csv";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  async function onCopyTsvClick() {
    const tsv = ask("tag_list_tsv", tagList.value);
    try {
      await navigator.clipboard.writeText(tsv);
    } catch (_) {
      // Pages opened from a file may not use the asynchronous clipboard.
      const scratch = document.createElement("textarea");
      scratch.value = tsv;
      document.body.appendChild(scratch);
      scratch.select();
      document.execCommand("copy");
      scratch.remove();
    }
    tagStatus.textContent = "copied " + tagBody.rows.length + " rows";
  }

  function onReverseItemChange() {
    if (!ready) return;
    const item = reverseItem.value;
    if (item === "") {
      reverseResult.textContent = "";
      return;
    }
    // The PLC address and its function, or the error text in the number's place.
    const found = askJson("reverse_lookup", item);
    reverseResult.textContent = found.address ? found.address + "  (" + found.function + ")"
                                              : found.number;
  }

  function connectSignals() {
    command1.addEventListener("click", onCalculateClick);
    text1.addEventListener("input", onAddressTextChange);
    text1.addEventListener("paste", (e) => insertFirstLine(e, e.clipboardData.getData("text")));
    text1.addEventListener("drop", (e) => insertFirstLine(e, e.dataTransfer.getData("text")));
    text1.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        command1.click();
      }
    });
    tagList.addEventListener("input", onTagListChange);
    byId("download-csv").addEventListener("click", onDownloadCsvClick);
    byId("copy-tsv").addEventListener("click", onCopyTsvClick);
    reverseItem.addEventListener("input", onReverseItemChange);
  }

  // The form is in the page as its table has it, the focus where the table starts it.
  const form1 = byId("Form1");
  connectSignals();
  function onModuleReady() {
    setInterval(onBlinkTimer, Number(form1.dataset.blinkMs));
    ready = true;
    window.plcReadyAt = performance.now();
    document.body.dataset.ready = "true";
    if (tagList.value) renderTagTable();
  }
  // The module compiles while the page is parsed, and may be running before this script.
  if (Module.calledRun) onModuleReady();
  else Module.onRuntimeInitialized = onModuleReady;
})();
