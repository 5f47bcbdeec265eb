// Reads a PDF with pdf.js as a web browser does: the text of every page as its text layer gives
// it, and how many times its find bar finds each phrase on each page.
//   node pdfjs_text.mjs PDFJS_FOLDER PDF RESULT_JSON [PHRASE...]
import path from "node:path";
import { writeFileSync } from "node:fs";

const [pdfjsFolder, pdfPath, resultPath, ...phrases] = process.argv.slice(2);
const library = path.join(pdfjsFolder, "node_modules/pdfjs-dist/legacy");

// The viewer's find controller expects a browser; it needs no more of one than this.
globalThis.window = globalThis;
globalThis.requestAnimationFrame = (callback) => setImmediate(callback);
globalThis.document = {
  documentElement: { style: { setProperty() {} } },
  createElement: () => ({ style: {}, classList: { add() {} }, append() {}, setAttribute() {} }),
  addEventListener() {},
  getElementsByTagName: () => [],
  querySelector: () => null,
};
globalThis.navigator ??= { userAgent: "node", language: "en-US" };

const pdfjs = await import(path.join(library, "build/pdf.mjs"));
const viewer = await import(path.join(library, "web/pdf_viewer.mjs"));

const doc = await pdfjs.getDocument({ url: pdfPath, disableFontFace: true, verbosity: 0 }).promise;
const pages = [];
for (let number = 1; number <= doc.numPages; ++number) {
  const page = await doc.getPage(number);
  const content = await page.getTextContent();
  pages.push(content.items.map((item) => item.str + (item.hasEOL ? "\n" : "")).join(""));
}

async function find(query) {
  const eventBus = new viewer.EventBus();
  const linkService = new viewer.PDFLinkService({ eventBus });
  linkService.setDocument(doc);
  linkService.setViewer({
    pagesCount: doc.numPages,
    currentPageNumber: 1,
    pdfDocument: doc,
    scrollPageIntoView() {},
    isInPresentationMode: false,
  });
  const controller = new viewer.PDFFindController({ linkService, eventBus });
  controller.setDocument(doc);
  const finished = new Promise((resolve) => {
    eventBus.on("updatefindcontrolstate", (event) => {
      if (event.state !== viewer.FindState.PENDING) resolve();
    });
  });
  eventBus.dispatch("find", {
    source: null, type: "", query, caseSensitive: false, entireWord: false,
    highlightAll: true, findPrevious: false, matchDiacritics: false,
  });
  await finished;
  // Every page is searched once the first match is shown; wait for all of them.
  while (controller._pendingFindMatches.size > 0 || controller._pageMatches.length < doc.numPages) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return controller.pageMatches.map((matches) => matches.length);
}

const matches = {};
for (const phrase of phrases) matches[phrase] = await find(phrase);
writeFileSync(resultPath, JSON.stringify({ pages, matches }));
process.exit(0);
