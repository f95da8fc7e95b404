// Where recordings go. No key pair lives here: each upload carries a token the
// backend issued for the signed-in learner.
import { deploy } from '@/core/config'

export interface UploadConfig {
  bucket: string
  domain: string
  uploadHost: string
  keyPrefix: string
}

export const UPLOAD_CONFIG: UploadConfig = {
  bucket: deploy.bucket,
  domain: deploy.storageOrigin,
  uploadHost: deploy.uploadHost,
  keyPrefix: deploy.keyPrefix,
}
