// How the updates section and the update notice write a version.

export interface VersionText {
  text: string;
  releaseCandidate: boolean;
}

// "v" and the version; a trailing "-rc.N" is written " RC N" so that a release candidate reads as
// one.
export function versionText(version: string): VersionText {
  const match = /^(.*)-rc\.(\d+)$/i.exec(version.trim());
  if (!match) return { text: `v${version.trim()}`, releaseCandidate: false };
  return { text: `v${match[1]} RC ${match[2]}`, releaseCandidate: true };
}
