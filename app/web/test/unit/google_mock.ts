// The spreadsheet, Drive, document, lock and properties services as the
// carried bridge script uses them, in memory: one FakeGoogle is one account.
// Failures are thrown as Google throws them (a range outside the grid, a
// missing file, the last paragraph or tab removed).

type Cell = unknown;

const outside = () => new Error("The coordinates of the range are outside the dimensions of the sheet.");

export class FakeRange {
  constructor(private sheet: FakeSheet, readonly row: number, readonly col: number, readonly rows: number, readonly cols: number) {}
  private each(f: (r: number, c: number) => void) {
    for (let r = 0; r < this.rows; r++) for (let c = 0; c < this.cols; c++) f(this.row + r, this.col + c);
  }
  getValues(): Cell[][] {
    const out: Cell[][] = [];
    for (let r = 0; r < this.rows; r++) {
      const line: Cell[] = [];
      for (let c = 0; c < this.cols; c++) line.push(this.sheet.value(this.row + r, this.col + c));
      out.push(line);
    }
    return out;
  }
  getValue(): Cell {
    return this.sheet.value(this.row, this.col);
  }
  setValues(values: Cell[][]) {
    if (values.length !== this.rows || values.some((l) => l.length !== this.cols))
      throw new Error(`The number of columns in the data does not match the number of columns in the range.`);
    values.forEach((line, r) => line.forEach((v, c) => this.sheet.put(this.row + r, this.col + c, v)));
    return this;
  }
  setFontWeight(weight: string) {
    this.each((r, c) => (weight === "bold" ? this.sheet.bold.add(`${r},${c}`) : this.sheet.bold.delete(`${r},${c}`)));
    return this;
  }
  setNumberFormat(format: string) {
    this.each((r, c) => this.sheet.formats.set(`${r},${c}`, format));
    return this;
  }
}

export class FakeSheet {
  cells: Cell[][] = [];
  bold = new Set<string>();
  formats = new Map<string, string>();
  frozen = 0;
  maxRows = 1000;
  maxCols = 26;
  constructor(public name: string) {}
  value(r: number, c: number): Cell {
    return this.cells[r - 1]?.[c - 1] ?? "";
  }
  put(r: number, c: number, v: Cell) {
    while (this.cells.length < r) this.cells.push([]);
    const line = this.cells[r - 1];
    while (line.length < c) line.push("");
    line[c - 1] = v;
  }
  getName() { return this.name; }
  getLastRow() {
    for (let r = this.cells.length; r > 0; r--) if (this.cells[r - 1].some((v) => v !== "")) return r;
    return 0;
  }
  getLastColumn() {
    let last = 0;
    for (const line of this.cells) for (let c = line.length; c > last; c--) if (line[c - 1] !== "") { last = c; break; }
    return last;
  }
  getMaxRows() { return this.maxRows; }
  getMaxColumns() { return this.maxCols; }
  getRange(row: number, col: number, rows = 1, cols = 1) {
    if (row < 1 || col < 1 || rows < 1 || cols < 1 || row + rows - 1 > this.maxRows || col + cols - 1 > this.maxCols) throw outside();
    return new FakeRange(this, row, col, rows, cols);
  }
  setFrozenRows(n: number) { this.frozen = n; return this; }
  getFrozenRows() { return this.frozen; }
  deleteRow(row: number) {
    if (row < 1 || row > this.maxRows) throw outside();
    this.cells.splice(row - 1, 1);
    this.maxRows--;
    return this;
  }
  appendRow(values: Cell[]) {
    const row = this.getLastRow() + 1;
    if (row > this.maxRows) this.maxRows = row;
    if (values.length > this.maxCols) this.maxCols = values.length;
    values.forEach((v, c) => this.put(row, c + 1, v));
    return this;
  }
  // The data as the tests read it: row 1 and the rows below, trailing blanks cut.
  table(): Cell[][] {
    const width = this.getLastColumn();
    return this.cells.slice(0, this.getLastRow()).map((l) => Array.from({ length: width }, (_, c) => l[c] ?? ""));
  }
  header() { return this.table()[0] ?? []; }
  isBold(r: number, c: number) { return this.bold.has(`${r},${c}`); }
}

export class FakeSpreadsheet {
  sheets: FakeSheet[] = [new FakeSheet("Página1")];
  constructor(readonly id: string, readonly name: string) {}
  getId() { return this.id; }
  getName() { return this.name; }
  getUrl() { return `https://docs.google.com/spreadsheets/d/${this.id}/edit`; }
  getSheetByName(name: string) { return this.sheets.find((s) => s.name === name) ?? null; }
  getSheets() { return [...this.sheets]; }
  insertSheet(name: string) {
    if (this.getSheetByName(name)) throw new Error(`A sheet with the name "${name}" already exists.`);
    const sheet = new FakeSheet(name);
    this.sheets.push(sheet);
    return sheet;
  }
  deleteSheet(sheet: FakeSheet) {
    if (this.sheets.length === 1) throw new Error("You can't remove all the sheets in a document.");
    this.sheets = this.sheets.filter((s) => s !== sheet);
  }
}

function iterator<T>(items: T[]) {
  let at = 0;
  return { hasNext: () => at < items.length, next: () => { if (at >= items.length) throw new Error("No more items."); return items[at++]; } };
}

export const DOCS_MIME = "application/vnd.google-apps.document";

export class FakeFile {
  trashed = false;
  parents: FakeFolder[] = [];
  doc: FakeDoc | null = null;
  constructor(private drive: FakeDrive, readonly id: string, public name: string, readonly mime: string, public updated: number) {}
  getId() { return this.id; }
  getName() { return this.name; }
  getMimeType() { return this.mime; }
  setName(name: string) { this.name = name; this.updated = this.drive.tick(); return this; }
  getLastUpdated() { return new Date(this.updated); }
  isTrashed() { return this.trashed; }
  setTrashed(trashed: boolean) { this.trashed = trashed; return this; }
  getParents() { return iterator([...this.parents]); }
  moveTo(folder: FakeFolder) { this.parents = [folder]; return this; }
}

export class FakeFolder {
  trashed = false;
  constructor(private drive: FakeDrive, readonly id: string, public name: string, public parent: FakeFolder | null) {}
  getId() { return this.id; }
  getName() { return this.name; }
  getUrl() { return `https://drive.google.com/drive/folders/${this.id}`; }
  isTrashed() { return this.trashed; }
  setTrashed(trashed: boolean) { this.trashed = trashed; return this; }
  folders() { return this.drive.folders.filter((f) => f.parent === this && !f.trashed); }
  getFolders() { return iterator(this.folders()); }
  getFoldersByName(name: string) { return iterator(this.folders().filter((f) => f.name === name)); }
  createFolder(name: string) { return this.drive.folder(name, this); }
  files() { return this.drive.files.filter((f) => f.parents.includes(this)); }
  getFilesByType(mime: string) { return iterator(this.files().filter((f) => f.mime === mime)); }
}

export class FakeDrive {
  folders: FakeFolder[] = [];
  files: FakeFile[] = [];
  root: FakeFolder;
  clock = Date.UTC(2026, 0, 5, 12);
  private made = 0;
  constructor() {
    this.root = new FakeFolder(this, "root", "Meu Drive", null);
  }
  tick() { return (this.clock += 1000); }
  newId(kind: string) { return `${kind}${++this.made}`; }
  folder(name: string, parent: FakeFolder) {
    const folder = new FakeFolder(this, this.newId("folder"), name, parent);
    this.folders.push(folder);
    return folder;
  }
  file(name: string, mime: string, parent: FakeFolder) {
    const file = new FakeFile(this, this.newId("doc"), name, mime, this.tick());
    file.parents = [parent];
    this.files.push(file);
    return file;
  }
  getFolderById(id: string) {
    const folder = id === "root" ? this.root : this.folders.find((f) => f.id === id);
    if (!folder) throw new Error("No item with the given ID could be found.");
    return folder;
  }
  getFileById(id: string) {
    const file = this.files.find((f) => f.id === id);
    if (!file) throw new Error("No item with the given ID could be found.");
    return file;
  }
  createFolder(name: string) { return this.folder(name, this.root); }
}

export interface Attrs { b: boolean; i: boolean; u: boolean; s: boolean; bg: string | null }
const plain = (): Attrs => ({ b: false, i: false, u: false, s: false, bg: null });
const same = (a: Attrs, b: Attrs) => a.b === b.b && a.i === b.i && a.u === b.u && a.s === b.s && a.bg === b.bg;

export const ElementType = { PARAGRAPH: "PARAGRAPH", LIST_ITEM: "LIST_ITEM", TABLE: "TABLE" };
export const ParagraphHeading = { NORMAL: "NORMAL", HEADING1: "HEADING1", HEADING2: "HEADING2", HEADING3: "HEADING3" };
export const GlyphType = { BULLET: "BULLET", NUMBER: "NUMBER" };

export class FakePara {
  attrs: Attrs[];
  heading = ParagraphHeading.NORMAL;
  glyph: string | null = null;
  constructor(public text: string, readonly kind: "PARAGRAPH" | "LIST_ITEM" | "TABLE" = "PARAGRAPH") {
    this.attrs = Array.from(text, plain);
  }
  getType() { return this.kind; }
  asParagraph() { if (this.kind !== "PARAGRAPH") throw new Error("not a paragraph"); return this; }
  asListItem() { if (this.kind !== "LIST_ITEM") throw new Error("not a list item"); return this; }
  getHeading() { return this.heading; }
  setHeading(h: string) { this.heading = h; return this; }
  setGlyphType(g: string) { this.glyph = g; return this; }
  getText() { return this.text; }
  editAsText() { return new FakeText(this); }
  // The tests' own shaping: attributes over [from, to).
  mark(from: number, to: number, attrs: Partial<Attrs>) {
    for (let i = from; i < to; i++) Object.assign(this.attrs[i], attrs);
    return this;
  }
}

// Offsets count UTF-16 units, as Apps Script's do.
export class FakeText {
  constructor(private p: FakePara) {}
  private check(a: number, b: number) {
    if (a < 0 || b >= this.p.text.length || a > b) throw new Error(`Invalid offsets ${a}..${b}`);
  }
  private set(a: number, b: number, f: (x: Attrs) => void) {
    this.check(a, b);
    for (let i = a; i <= b; i++) f(this.p.attrs[i]);
    return this;
  }
  getText() { return this.p.text; }
  getTextAttributeIndices() {
    const out = [0];
    for (let i = 1; i < this.p.attrs.length; i++) if (!same(this.p.attrs[i], this.p.attrs[i - 1])) out.push(i);
    return out;
  }
  private at(o: number) { return this.p.attrs[o] ?? plain(); }
  isBold(o: number) { return this.at(o).b; }
  isItalic(o: number) { return this.at(o).i; }
  isUnderline(o: number) { return this.at(o).u; }
  isStrikethrough(o: number) { return this.at(o).s; }
  getBackgroundColor(o: number) { return this.at(o).bg; }
  setBold(a: number, b: number, v: boolean) { return this.set(a, b, (x) => (x.b = v)); }
  setItalic(a: number, b: number, v: boolean) { return this.set(a, b, (x) => (x.i = v)); }
  setUnderline(a: number, b: number, v: boolean) { return this.set(a, b, (x) => (x.u = v)); }
  setStrikethrough(a: number, b: number, v: boolean) { return this.set(a, b, (x) => (x.s = v)); }
  setBackgroundColor(a: number, b: number, c: string | null) { return this.set(a, b, (x) => (x.bg = c)); }
}

export class FakeBody {
  children: FakePara[] = [new FakePara("")];
  clear() { this.children = [new FakePara("")]; return this; }
  getNumChildren() { return this.children.length; }
  getChild(i: number) {
    if (i < 0 || i >= this.children.length) throw new Error("Child index out of bounds.");
    return this.children[i];
  }
  appendParagraph(text: string) { const p = new FakePara(text); this.children.push(p); return p; }
  appendListItem(text: string) { const p = new FakePara(text, "LIST_ITEM"); this.children.push(p); return p; }
  appendTable() { const p = new FakePara("", "TABLE"); this.children.push(p); return p; }
  removeChild(child: FakePara) {
    if (this.children.length === 1) throw new Error("Can't remove the last paragraph in a document section.");
    this.children = this.children.filter((c) => c !== child);
    return this;
  }
}

export class FakeDoc {
  body = new FakeBody();
  closed = false;
  constructor(private drive: FakeDrive, readonly file: FakeFile) {}
  getId() { return this.file.id; }
  getName() { return this.file.name; }
  getBody() { return this.body; }
  saveAndClose() { this.closed = true; this.file.updated = this.drive.tick(); }
}

export class FakeGoogle {
  drive = new FakeDrive();
  books: FakeSpreadsheet[] = [];
  props = new Map<string, string>();
  // How long the script lock takes to come; past the wait it fails as Google's does.
  lockBusyMs = 0;
  locks: string[] = [];
  private madeBooks = 0;

  book(id: string) { return this.books.find((b) => b.id === id) ?? null; }
  doc(title: string, folder: FakeFolder = this.drive.root) {
    const file = this.drive.file(title, DOCS_MIME, folder);
    file.doc = new FakeDoc(this.drive, file);
    return file.doc;
  }

  services() {
    const g = this;
    return {
      SpreadsheetApp: {
        openById(id: string) {
          const book = g.book(id);
          if (!book) throw new Error(`Unexpected error while getting the method or property openById on object SpreadsheetApp.`);
          return book;
        },
        create(name: string) {
          const book = new FakeSpreadsheet(`sheet${++g.madeBooks}`, name);
          g.books.push(book);
          return book;
        },
      },
      LockService: {
        getScriptLock: () => ({
          waitLock(ms: number) {
            if (g.lockBusyMs > ms) throw new Error("Lock timeout: another process was holding the lock for too long.");
            g.locks.push(`wait ${ms}`);
          },
          releaseLock() { g.locks.push("release"); },
        }),
      },
      PropertiesService: {
        getScriptProperties: () => ({
          getProperty: (k: string) => g.props.get(k) ?? null,
          setProperty(k: string, v: string) { g.props.set(k, v); return this; },
        }),
      },
      DriveApp: {
        getFolderById: (id: string) => g.drive.getFolderById(id),
        getFileById: (id: string) => g.drive.getFileById(id),
        createFolder: (name: string) => g.drive.createFolder(name),
      },
      DocumentApp: {
        ElementType,
        ParagraphHeading,
        GlyphType,
        create: (title: string) => g.doc(title),
        openById(id: string) {
          const file = g.drive.getFileById(id);
          if (!file.doc) throw new Error("Document is missing (perhaps it was deleted, or you don't have read access?)");
          return file.doc;
        },
      },
      MimeType: { GOOGLE_DOCS: DOCS_MIME },
    };
  }
}
