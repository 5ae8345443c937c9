// The interface's icons: one lucide icon per meaning, drawn at one size and stroke, so that a
// glyph never stands for two things. Buttons carry the label as their title and accessible name;
// the icon itself is hidden from assistive technology.

import {
  ArrowDown,
  ArrowDownAZ,
  ArrowDownWideNarrow,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Bookmark,
  Bot,
  CalendarCheck,
  Check,
  CalendarDays,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  ChevronsDownUp,
  Cloud,
  Ellipsis,
  File,
  FileArchive,
  FileCode,
  FileImage,
  FileMusic,
  FileSpreadsheet,
  FileText,
  FileVideoCamera,
  FolderPlus,
  FolderTree,
  Hash,
  ImagePlus,
  LayoutDashboard,
  Link,
  Lock,
  Pause,
  ListTree,
  PanelLeft,
  PanelLeftClose,
  PanelLeftOpen,
  PanelRight,
  Pencil,
  Pin,
  Play,
  Plus,
  Presentation,
  Repeat2,
  Search,
  Settings,
  SquarePen,
  Table,
  Waypoints,
  X,
  type LucideIcon,
} from "lucide-react";

export const ICONS = {
  leftSidebar: PanelLeft,
  rightSidebar: PanelRight,
  hideSidebars: PanelLeftClose,
  restoreSidebars: PanelLeftOpen,
  newNote: SquarePen,
  search: Search,
  today: CalendarCheck,
  calendar: CalendarDays,
  graph: Waypoints,
  more: Ellipsis,
  sync: Cloud,
  settings: Settings,
  files: FolderTree,
  tags: Hash,
  bookmark: Bookmark,
  backlinks: Link,
  outline: ListTree,
  ai: Bot,
  canvas: LayoutDashboard,
  newTab: Plus,
  close: X,
  back: ArrowLeft,
  forward: ArrowRight,
  cycleMode: Repeat2,
  pinned: Pin,
  note: FileText,
  image: FileImage,
  audio: FileMusic,
  video: FileVideoCamera,
  document: FileText,
  table: FileSpreadsheet,
  archive: FileArchive,
  code: FileCode,
  file: File,
  presentation: Presentation,
  newFolder: FolderPlus,
  sortByName: ArrowDownAZ,
  sortByTime: ArrowDownWideNarrow,
  collapseAll: ChevronsDownUp,
  expanded: ChevronDown,
  collapsed: ChevronRight,
  attachImage: ImagePlus,
  tableFromSelection: Table,
  previousMonth: ChevronLeft,
  nextMonth: ChevronRight,
  edit: Pencil,
  locked: Lock,
  sortedUp: ArrowUp,
  sortedDown: ArrowDown,
  checkPassed: Check,
  pauseMotion: Pause,
  resumeMotion: Play,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof ICONS;

// `filled` draws the icon's shape filled, for a toggle that is on (a set bookmark).
export function Icon({ name, size = 18, filled = false }: { name: IconName; size?: number; filled?: boolean }) {
  const Glyph = ICONS[name];
  return (
    <Glyph
      className="lm-icon"
      size={size}
      strokeWidth={1.75}
      fill={filled ? "currentColor" : "none"}
      aria-hidden="true"
      focusable="false"
    />
  );
}

const KIND_BY_EXTENSION: Record<string, IconName> = {
  md: "note",
  txt: "note",
  canvas: "canvas",
  pdf: "document",
  doc: "document",
  docx: "document",
  odt: "document",
  rtf: "document",
  epub: "document",
  xls: "table",
  xlsx: "table",
  ods: "table",
  csv: "table",
  ppt: "presentation",
  pptx: "presentation",
  odp: "presentation",
  zip: "archive",
};
for (const ext of ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "heic", "heif", "avif", "tiff", "tif"]) KIND_BY_EXTENSION[ext] = "image";
for (const ext of ["mp3", "wav", "flac", "aac", "m4a", "ogg", "opus", "wma"]) KIND_BY_EXTENSION[ext] = "audio";
for (const ext of ["mp4", "mov", "webm", "m4v", "avi", "mkv"]) KIND_BY_EXTENSION[ext] = "video";

// The icon of a file in the tree, by the kind its extension names.
export function fileIcon(path: string): IconName {
  const dot = path.lastIndexOf(".");
  const slash = path.lastIndexOf("/");
  if (dot <= slash + 1) return "file";
  return KIND_BY_EXTENSION[path.slice(dot + 1).toLowerCase()] ?? "file";
}
