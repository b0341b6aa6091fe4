// The application's shared data classes, with the fields the native library reads and fills.
package com.zjx.dlna.ipc;

public final class IpcConstants {
    private IpcConstants() {}

    public static final class DataMetaItem {
        public String sId;
        public String sParentId;
        public int nRestricted;
        public String sTitle;
        public String sCreator;
        public int nWriteStatus;
        public int nResCnt;
        public DataResInfo[] resArray;
        public int nClassType;
        public DataItemAudio itemAudio;
        public DataItemVideo itemVideo;
        public DataItemImage itemImage;
        public DataContainerStorageFolder containerStorageFolder;
    }

    public static final class DataResInfo {
        public String sResourceId;
        public String sResourceURL;
        public String sExtension;
        public int nProtocol;
        public String sMimeType;
        public String sDLNAPn;
        public String sProtocolAddInfo;
        public long lSize;
        public long lDuration;
        public int nBitrate;
        public int nSampleFrequency;
        public int nAudioChannels;
        public int nResolutionHeight;
        public int nResolutionWidth;
    }

    public static final class DataReqGetResourceInfo {
        public String sResID;
    }

    public static final class DataReqGetResourcePath {
        public String sResID;
    }

    public static final class DataResPath {
        public String sResID;
        public String sResPath;
        public int nResBufferSize;
        public byte[] byteResBuffer;
    }

    public static final class DataAlbumArtURI {
        public String sProfileID;
        public String sAlbumArtUriVal;
    }

    public static final class DataItemImage {
        public String sLongDescription;
        public String sStorageMedium;
        public String sRating;
        public String sDescription;
        public String sPublisher;
        public String sDate;
        public String sRights;
        public String sAlbum;
    }

    public static final class DataItemAudio {
        public String sGenre;
        public String sDescription;
        public String sLongDescription;
        public String sPublisher;
        public String sLanguage;
        public String sRelation;
        public String sRights;
        public String sArtist;
        public String sAlbum;
        public int nOriginalTrackNumber;
        public String sPlaylist;
        public String sStorageMedium;
        public String sContributor;
        public String sDate;
        public String sProducer;
        public int nAlbumArtUriNum;
        public DataAlbumArtURI[] albumArtUriArray;
    }

    public static final class DataItemVideo {
        public String sGenre;
        public String sLongDescription;
        public String sProducer;
        public String sRating;
        public String sActor;
        public String sDirector;
        public String sDescription;
        public String sPublisher;
        public String sLanguage;
        public String sRelation;
        public String sArtist;
        public String sStorageMedium;
        public String sAlbum;
        public String sScheduledStartTime;
        public String sScheduledStopTime;
        public String sContributor;
        public String sDate;
        public int nAlbumArtUriNum;
        public DataAlbumArtURI[] albumArtUriArray;
    }

    public static final class DataContainerStorageFolder {
        public int nChildCount;
        public int nSearchable;
        public long nStorageUsed;
    }

    public static final class DataGetIpaddress {
        public String sINwlanIF;
        public int nOUTipaddress;
    }
}
