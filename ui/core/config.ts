// Deployment values compiled in from deploy/local.json at build time.
import deploy from 'virtual:deploy'

export const SITE_ORIGIN: string = deploy.siteOrigin
export const API_BASE: string = `${deploy.siteOrigin}/pcapi`
export const MEDIA_ORIGIN: string = deploy.mediaOrigin
export const STORAGE_ORIGIN: string = deploy.storageOrigin
export const DEALER_CODE: string = deploy.dealerCode
export const BUILD_VERSION: string = __APP_VERSION__
export const APP_TITLE_SUFFIX = ' - Orvana'
export { deploy }
