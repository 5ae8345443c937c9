// The file name an inserted image is saved under. Browsers call every pasted screenshot "image.png",
// so that name (or none) is replaced by a time-stamped one that does not collide with the previous
// paste; characters that would break the "![[...]]" link written for it become "_".

export function attachmentFileName(originalName: string, mimeType: string, position: number, nowMs: number): string {
  let name = originalName;
  if (name === "" || name === "image.png") {
    const subtype = (mimeType.split("/")[1] ?? "").replace(/[^A-Za-z0-9]/g, "") || "png";
    name = `image_${nowMs}_${position}.${subtype}`;
  }
  return name.replace(/[[\]|#\r\n]/g, "_");
}

export function embedLinkFor(path: string): string {
  return "![[" + path + "]]";
}
