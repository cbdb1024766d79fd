// The terms and the privacy policy: their versions and links, from GET /api/legal. The links stay
// on the API host; a link opened with target=_blank goes to the system browser.
import { API_ORIGIN, apiJson } from '../http/client';

export interface LegalDocument {
  version: string;
  url: string;
}

export interface LegalDocuments {
  terms: LegalDocument;
  privacy: LegalDocument;
}

function onApiHost(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    return new URL(url).origin === API_ORIGIN;
  } catch {
    return false;
  }
}

function parseDocument(value: unknown): LegalDocument {
  const d = value as Record<string, unknown> | null;
  if (!d || typeof d.version !== 'string' || d.version.length === 0 || !onApiHost(d.url)) {
    throw new Error('malformed legal document');
  }
  return { version: d.version, url: d.url };
}

export function parseLegalDocuments(json: unknown): LegalDocuments {
  const o = json as Record<string, unknown> | null;
  if (!o || typeof o !== 'object') throw new Error('malformed legal documents');
  return { terms: parseDocument(o.terms), privacy: parseDocument(o.privacy) };
}

export function fetchLegalDocuments(signal?: AbortSignal): Promise<LegalDocuments> {
  return apiJson({ path: '/api/legal', auth: false, signal, parse: parseLegalDocuments });
}
