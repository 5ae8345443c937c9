import type { TreeNode } from "../../api/types";
import { tabTitle } from "../../lib/paths";
import { useController, useView } from "../app/context";

function FileNode({ node, depth }: { node: TreeNode; depth: number }) {
  const controller = useController();
  const view = useView();
  const active = controller.activeNotePath();
  if (node.is_dir) {
    return (
      <li>
        <div className="file-row folder" style={{ paddingLeft: 8 + depth * 12 }}>
          {node.name}
        </div>
        <ul>
          {node.children.map((child) => (
            <FileNode key={child.path} node={child} depth={depth + 1} />
          ))}
        </ul>
      </li>
    );
  }
  const label = node.file_type === "md" ? tabTitle(node.name) : node.name;
  return (
    <li>
      <button
        type="button"
        className={`file-row file-${node.file_type}${node.path === active ? " active" : ""}`}
        style={{ paddingLeft: 8 + depth * 12 }}
        data-path={node.path}
        title={node.path}
        disabled={view.fileOperationRunning}
        onClick={(event) => void controller.openNote(node.path, { preview: event.detail === 1 })}
        onDoubleClick={() => controller.keepPreview(node.path)}
      >
        {label}
      </button>
    </li>
  );
}

// The vault's files as a simple list of folders and files; a click opens a file.
export function FileList() {
  const controller = useController();
  const { tree } = useView();
  if (tree.length === 0) return <p className="muted empty">{controller.t("emptyVault")}</p>;
  return (
    <ul className="file-list tree" aria-label={controller.t("viewFiles")}>
      {tree.map((node) => (
        <FileNode key={node.path} node={node} depth={0} />
      ))}
    </ul>
  );
}
