// The application's controller data classes: answers, notifications and the request objects it sends.
package com.zjx.dlna.ipc;

public final class IpcControllerConstants {
    private IpcControllerConstants() {}

    public static final class DataResStartController {
        public int nServerPort;
    }

    public static final class DataResSelectDevice {
        public String sUdn;
        public int nErrorCode;
        public int bSubscribe;
    }

    public static final class DataResGetServiceDesc {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResSetAVTrasnportURI {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResStop {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResPlay {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResPause {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResSeek {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResNextMediaPlay {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResPrevMediaPlay {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResSetVolume {
        public String sUdn;
        public int nErrorCode;
    }

    public static final class DataResGetVolume {
        public String sUdn;
        public int nCurrentVolume;
    }

    public static final class DataResGetSearchCapabilities {
        public String sUdn;
        public String sSearchCaps;
        public int nErrorCode;
    }

    public static final class DataResGetSortCapabilities {
        public String sUdn;
        public String sSortCaps;
        public int nErrorCode;
    }

    public static final class DataResProtocolInfo {
        public String sUdn;
        public int nProtocolInfoCount;
        public DataProtocolInfo[] arrayProtocolInfo;
        public int nErrorCode;
    }

    public static final class DataProtocolInfo {
        public int nProtocol;
        public String sMimeType;
        public String sDLNAPn;
    }

    public static final class DataResBrowse {
        public String sUdn;
        public int nTotalItem;
        public int nStartIndex;
        public int nUpdateID;
        public int nMetadataNum;
        public IpcConstants.DataMetaItem[] arrayMetaData;
    }

    public static final class DataResSearch {
        public String sUdn;
        public int nTotalItem;
        public int nStartIndex;
        public int nUpdateID;
        public int nMetadataNum;
        public IpcConstants.DataMetaItem[] arrayMetaData;
    }

    public static final class DataResGetMediaInfo {
        public String sUdn;
        public int nNrTracks;
        public String sMediaDuration;
        public String sCurrentURI;
        public IpcConstants.DataMetaItem currentURIMetaData;
        public String sNextURI;
        public IpcConstants.DataMetaItem nextURIMetaData;
        public String sPlaybackStorageMedium;
        public String sRecordMedium;
        public String sWriteStatus;
        public int nErrorCode;
    }

    public static final class DataResGetTransportInfo {
        public String sUdn;
        public String sCurrentTransportState;
        public String sCurrentTransportStatus;
        public String sCurrentSpeed;
        public int nErrorCode;
    }

    public static final class DataResGetPositionInfo {
        public String sUdn;
        public int nTrack;
        public String sTrackDuration;
        public IpcConstants.DataMetaItem trackMetaData;
        public String sTrackUri;
        public String sRelTime;
        public String sAbsTime;
        public long nRelCount;
        public long nAbsCount;
        public int nErrorCode;
    }

    public static final class DataNotDeviceInfo {
        public String sDeviceUdn;
        public int nDeviceType;
        public int nEnabledService;
        public String sFriendlyName;
        public String sManufacturer;
        public String sManufacturerUri;
        public String sModelDesc;
        public String sModelName;
        public String sModelNumber;
        public String sModelUrl;
        public String sSerialNumber;
        public String sPresentationURL;
        public String sLocation;
        public int nIconNum;
        public DataNotIconInfo[] iconInfo;
    }

    public static final class DataNotIconInfo {
        public int nWidth;
        public int nHeight;
        public int nDepth;
        public String sMimeType;
        public String sUrl;
    }

    public static final class DataNotRemoveDevice {
        public String sUdn;
    }

    public static final class DataNotEvent {
        public String sUdn;
        public int nServiceType;
        public int nInfoNum;
        public DataNotEventInfo[] arrayEventInfo;
    }

    public static final class DataNotEventInfo {
        public int nType;
        public String sStateValue;
        public String sProperty;
    }

    public static final class DataNotServiceDesc {
        public String sUdn;
        public int nServiceType;
        public int nServiceActionNum;
        public DataNotServiceAction[] arrayServiceAction;
    }

    public static final class DataNotServiceAction {
        public int nActionType;
        public int nStateValueType;
        public int nAllowedMinimum;
        public int nAllowedMaximum;
        public int nStep;
    }

    public static final class DataReqStartApplication {
        public int nApplicationType;
    }

    public static final class DataReqStartController {
        public int nIpAddress;
    }

    public static final class DataReqSelectDevice {
        public String sUdn;
        public int nDeviceType;
        public int bSubscribe;
    }

    public static final class DataReqUdn {
        public String sUdn;
    }

    public static final class DataReqRenderer {
        public String sRendererUdn;
    }

    public static final class DataReqBrowse {
        public String sUdn;
        public String sObjectId;
        public int nBrowseFlag;
        public String sFilter;
        public int nStartIndex;
        public int nRequestedCount;
        public String sSortCriteria;
    }

    public static final class DataReqMediaPlay {
        public String sRendererUdn;
        public String sUrl;
        public int nPlaySpeed;
        public IpcConstants.DataMetaItem metadata;
    }

    public static final class DataReqSeek {
        public String sRendererUdn;
        public String sSeekMode;
        public String sSeekPosition;
    }

    public static final class DataReqVolume {
        public String sRendererUdn;
        public int nChannelType;
        public int nVolume;
    }

    public static final class DataReqSearch {
        public String sUdn;
        public int nDeviceType;
        public int nServiceType;
        public int bRefresh;
        public int nIpAddr;
    }
}
