// The interface's icons: one lucide icon per meaning, drawn at one size and stroke, so that a
// glyph never stands for two things. Buttons carry the label as their title and accessible name;
// the icon itself is hidden from assistive technology.

import {
  ArrowLeft,
  ArrowRight,
  Bookmark,
  Bot,
  CalendarCheck,
  CalendarDays,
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
  FolderTree,
  Hash,
  ImagePlus,
  LayoutDashboard,
  Link,
  ListTree,
  PanelLeft,
  PanelLeftClose,
  PanelLeftOpen,
  PanelRight,
  Pin,
  Plus,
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
  document: FileSpreadsheet,
  archive: FileArchive,
  code: FileCode,
  file: File,
  attachImage: ImagePlus,
  table: Table,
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
