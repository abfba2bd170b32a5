// The page's behaviour: the window's (convert on a press of 计算, the area hint from the
// fourth character on, the prompt blinking every 800 ms) and the tag list's. Every answer
// comes from the C++ conversion library through Module.
"use strict";

(function () {
  const byId = (id) => document.getElementById(id);
  const text1 = byId("Text1"), text2 = byId("Text2"), label1 = byId("Label1");
  const label2 = byId("Label2"), label3 = byId("Label3"), command1 = byId("Command1");
  const tagList = byId("tag-list"), tagBody = byId("tag-table").tBodies[0];
  const tagStatus = byId("tag-status"), tagFindings = byId("tag-findings"), tagMap = byId("tag-map");
  const reverseItem = byId("reverse-item"), reverseResult = byId("reverse-result");
  let ready = false;

  // Characters, not UTF-16 units, as the window counts them.
  const characters = (s) => Array.from(s).length;

  function onCalculateClick() {
    if (!ready) return;
    const result = Module.convertAddress(text1.value);
    if (result.recognised) label1.textContent = result.caption;
    text2.value = result.result;
    text2.setSelectionRange(0, 0);
  }

  function onAddressTextChange() {
    if (!ready || characters(text1.value) <= 3) return;
    const hint = Module.areaHint(text1.value);
    if (hint) label3.textContent = hint;
  }

  // The prompt: visible for 800 ms, hidden for 800 ms; its place stays.
  let blinkPhase = false;
  function onBlinkTimer() {
    blinkPhase = !blinkPhase;
    label2.classList.toggle("hidden", blinkPhase);
  }

  // A single-line field keeps what stands before the first line break of a paste or a
  // drop, as the window does (a browser would join the lines instead).
  function firstLine(s) {
    const cut = s.search(/[\r\n]/);
    return cut < 0 ? s : s.slice(0, cut);
  }
  function insertFirstLine(event, data) {
    if (!data || !/[\r\n]/.test(data)) return;
    event.preventDefault();
    text1.setRangeText(firstLine(data), text1.selectionStart, text1.selectionEnd, "end");
    text1.dispatchEvent(new Event("input"));
  }

  // TSV fields as plc2modbus escapes them.
  function unescapeTsv(field) {
    return field.replace(/\\(.)/g, (_, c) => ({ t: "\t", n: "\n", r: "\r", 0: "\0" })[c] ?? c);
  }

  function renderTagTable() {
    const started = performance.now();
    const rows = ready ? Module.tagListTsv(tagList.value).split("\n") : [];
    rows.pop();  // after the last line end
    const body = document.createDocumentFragment();
    for (const row of rows) {
      const tr = document.createElement("tr");
      const fields = row.split("\t");
      for (let i = 0; i < 5; ++i) {
        const td = document.createElement("td");
        td.textContent = unescapeTsv(fields[i] ?? "");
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
  // The findings as plc2modbus check writes them: line, address, name, finding, detail.
  let findingsPending = 0;
  function renderFindings() {
    const started = performance.now();
    const items = document.createDocumentFragment();
    const rows = ready && tagList.value ? Module.checkTsv(tagList.value).split("\n") : [];
    rows.pop();
    for (const row of rows) {
      const [line, address, name, finding, detail] = row.split("\t").map(unescapeTsv);
      const li = document.createElement("li");
      li.dataset.line = line;
      const label = document.createElement("span");
      label.className = "finding";
      label.textContent = finding;
      li.append("line " + line + ", " + address + (name ? " (" + name + ")" : "") + ": ", label,
                " — " + detail);
      items.appendChild(li);
    }
    tagFindings.replaceChildren(items);
    // The map from the same C++ as plc2modbus check --svg; parsed as SVG, never as HTML.
    if (ready && tagList.value) {
      const map = new DOMParser().parseFromString(Module.checkSvg(tagList.value), "image/svg+xml");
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
    const blob = new Blob([Module.tagListCsv(tagList.value)], { type: "text/csv;charset=utf-8" });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = "tags.csv";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  async function onCopyTsvClick() {
    const tsv = Module.tagListTsv(tagList.value);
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
    // The row of the item: item, address, function, number, ... or the error text.
    const fields = Module.reverseTsv(firstLine(item) + "\n").split("\n")[0].split("\t");
    reverseResult.textContent = fields[1] ? unescapeTsv(fields[1]) + "  (" + unescapeTsv(fields[2]) + ")"
                                          : unescapeTsv(fields[3] ?? "Modbus地址不正确！");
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
    setInterval(onBlinkTimer, 800);
  }

  connectSignals();
  command1.focus();
  Module.onRuntimeInitialized = () => {
    ready = true;
    window.plcReadyAt = performance.now();
    document.body.dataset.ready = "true";
    if (tagList.value) renderTagTable();
  };
})();
