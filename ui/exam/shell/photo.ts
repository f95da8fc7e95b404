// The candidate photo's one retry: an address on the media CDN host is tried
// once more on the storage host before the placeholder is shown.
import { MEDIA_ORIGIN, STORAGE_ORIGIN } from '@/core/config'

const hostOf = (origin: string): string => {
  try {
    return new URL(origin).host
  } catch {
    return ''
  }
}

/** The address to try after a failed load, or "" for the placeholder. */
export function photoRetryAddress(address: string, alreadyRetried: boolean, mediaOrigin = MEDIA_ORIGIN, storageOrigin = STORAGE_ORIGIN): string {
  const media = hostOf(mediaOrigin)
  if (alreadyRetried || !media || !address.includes(media)) return ''
  return address.replace(media, hostOf(storageOrigin))
}
