// Images of the vault reach the page as data URLs read by the back-end. They are cached per vault and
// reference, so that redrawing the preview on every keystroke never reads a file twice; a failed read
// is not cached, so the image appears once the file is there.

const cache = new Map<string, Promise<string>>();
const CACHE_LIMIT = 300;

export function isDirectImageSource(src: string): boolean {
  return /^(?:https?:|data:)/i.test(src.trim());
}

export function loadAsset(vaultPath: string, refPath: string, read: (refPath: string) => Promise<string>): Promise<string> {
  if (isDirectImageSource(refPath)) return Promise.resolve(refPath.trim());
  const key = vaultPath + "\u0000" + refPath;
  let entry = cache.get(key);
  if (entry === undefined) {
    entry = read(refPath);
    if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
    cache.set(key, entry);
    entry.catch(() => {
      if (cache.get(key) === entry) cache.delete(key);
    });
  }
  return entry;
}

