// The consent every sign-in carries: the versions of the terms and the privacy policy the user
// accepted on this screen.
import type { LegalDocuments } from './legal-documents';

export interface Consent {
  terms: string;
  privacy: string;
}

/** The consent for the documents shown, given only when the box is ticked. */
export function consentFor(documents: LegalDocuments | undefined, accepted: boolean): Consent | undefined {
  if (!documents || !accepted) return undefined;
  return { terms: documents.terms.version, privacy: documents.privacy.version };
}

export function isConsent(value: unknown): value is Consent {
  if (value === null || typeof value !== 'object') return false;
  const c = value as Record<string, unknown>;
  return typeof c.terms === 'string' && c.terms.length > 0 && typeof c.privacy === 'string' && c.privacy.length > 0;
}
